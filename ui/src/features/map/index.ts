// What the app shell may use of the Map view; the rest of this folder is the feature's own.
export { MapView } from './map-view';
export { MapProvider, useMap } from './use-map-state';
