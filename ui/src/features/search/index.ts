// What the app shell may use of the name search; the rest of this folder is the feature's own.
export { SEARCH_FIELD_ID, SearchBox } from './search-box';
