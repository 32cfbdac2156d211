// What the app shell may use of the List view; the rest of this folder is the feature's own.
export { ListView } from './list-view';
