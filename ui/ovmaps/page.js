// Page access shared by the vector map client and the 3-D view: local
// storage that acts as empty when it fails, the 2-D map, toasts and error texts.
import { map } from '../raster/map-view.js';
import { showToast } from '../shell/services.js';

export const store = {
  get(key) {
    try {
      return window.localStorage.getItem(key);
    } catch (_) {
      return null;
    }
  },
  set(key, value) {
    try {
      window.localStorage.setItem(key, value);
    } catch (_) {
      /* a failing storage keeps the choice for this run only */
    }
  },
};

export const leafletMap = () => map || null;
export const errText = (e) => String(e && e.message !== undefined ? e.message : e);

export function toast(msg, type) {
  showToast(msg, type);
}
