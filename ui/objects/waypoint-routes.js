// The waypoints as the routes see them: the waypoint a route point stands
// on (by position and label, or by its id), the radius it gives the point,
// and a waypoint's change carried into the routes that use it.

import {
  applyWaypointToRoutes,
  findWaypointForRoutePointIndex,
  findWaypointMatchIndex,
  routePointRadiusFrom,
} from './routes-model.js';
import { redrawRouteLine, routes, touchRoute } from './routes.js';
import { batchChanges, objectList } from './object-store.js';
import { callFeature } from '../shell/features.js';

const waypoints = objectList('waypoints');

function waypointDataList() {
  return waypoints.map((m) => m.wpData);
}

export function findWaypointMatch(latlng, label) {
  const i = findWaypointMatchIndex(waypointDataList(), latlng, label);
  return i >= 0 ? waypoints[i] : null;
}

export function findWaypointForRoutePoint(route, index) {
  const i = findWaypointForRoutePointIndex(waypointDataList(), route, index);
  return i >= 0 ? waypoints[i] : null;
}

export function getRoutePointRadius(route, index, fallback) {
  return routePointRadiusFrom(waypointDataList(), route, index, fallback);
}

export function syncWaypointReferences(marker, opts) {
  const o = opts || {};
  const list = routes;
  const changed = applyWaypointToRoutes(list, marker.wpData, o.oldName, !!o.syncRadius);
  batchChanges(() => {
    for (const r of changed) {
      redrawRouteLine(r);
      touchRoute(r);
    }
  });
  callFeature('roadRouting', 'syncOsrmWaypointReferences', marker, o.oldName);
  return changed.length;
}
