// What the app shell may use of the Growth view; the rest of this folder is the feature's own.
export { GrowthView } from './growth-view';
