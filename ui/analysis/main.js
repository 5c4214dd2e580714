// Starts the track analysis, the race report and the widget bar, publishes
// the objects other scripts look up, and registers the three features.

import { registerFeature } from '../shell/features.js';
import { publish } from '../shell/services.js';
import { OvTrackAnalysis } from './track-analysis.js';
import { OvRaceReport, getReport, rrOpenDialog, rrClose } from './race-report.js';
import { OvWidgets } from './widgets.js';

// The end-to-end tests drive the analysis and the report by these names.
publish({ OvTrackAnalysis, OvWidgets, rrOpenDialog, rrClose });
// The track list closes the report when its track goes away; it asks for the
// report by this name.
Object.defineProperty(globalThis, 'rrData', { get: getReport, configurable: true });

registerFeature('trackAnalysis', OvTrackAnalysis);
registerFeature('raceReport', OvRaceReport);
registerFeature('widgets', OvWidgets);

function start() {
  const rr = document.getElementById('btn-race-report');
  if (rr) rr.addEventListener('click', () => rrOpenDialog());
  setTimeout(() => OvWidgets.init(), 0);
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start, { once: true });
else start();
