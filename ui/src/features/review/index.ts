// What the app shell may use of the Review panel; the rest of this folder is the feature's own.
export { ReviewPanel } from './review-panel';
export { ReviewProvider, useReview } from './use-review-state';
