// Starts the update screen of the About window. Loaded async: the About
// window's markup may not be parsed yet.
import { installUpdateScreen } from './update-screen.js';

if (document.readyState === 'loading')
  document.addEventListener('DOMContentLoaded', () => installUpdateScreen(), { once: true });
else installUpdateScreen();
