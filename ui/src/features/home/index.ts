// What the app shell may use of the Home view; the rest of this folder is the feature's own.
export { HomeView } from './home-view';
export { HomeProvider } from './use-home-state';
