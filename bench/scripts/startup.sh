#!/usr/bin/env bash
# Start-up of the real program under Xvfb against the smallest WebKitGTK
# program (a window, a web view, a page from a custom scheme and one call
# answered natively), in turns in the same run: from the process start to
# the frame that shows the welcome card (a fresh home) or the restored map
# (a home with a big session), against the minimal program's first frame;
# quiet and beside a processor hog, with the breakdown of where the time goes.
#   bench/scripts/startup.sh BUILD_DIR [BEFORE_BUILD_DIR]
#   BEFORE_BUILD_DIR: the build folder of another tree (its page and its
#     native code), measured in the same turns (before/after in one run)
#   OVD_BENCH_ALSO="label=binary ..." adds programs made the same way from
#   another tree (OVD_BENCH_KEEP=<dir> keeps this run's probed program there)
#   OVD_BENCH_BEFORE_PAGE=<tree>: a program with the page of another source
#     tree (its ui/, bundled by its own tools/) and this build's native code,
#     measured as "before" (a change of the page alone, before/after in one
#     run without a second build)
set -euo pipefail
cd "$(dirname "$0")/../.."
B=$(realpath "$1")
BEFORE_B=""
if [ $# -ge 2 ]; then BEFORE_B=$(realpath "$2"); fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The probe the page gets, as the first script of its head: the page's
# moments written to its console (standard output in a test build) as
# "bench:<name> <epoch ms>" (Leaflet is caught as it is published, however
# it is loaded), a frame's moment taken by a zero-delay timer
# from its animation frame, once the frame is painted: the first frame; the
# first frame that shows the welcome card; the restored view: the page's
# own mark of the frame that shows the restored map (its place, its base
# layer and the objects in sight drawn: "ovd:restored-view", taken at that
# frame as this probe takes one), and the frame after the restore has put
# every object of the session in place ("State restored from ..."); the map's first
# `load` (a map made with its view fires it inside its constructor, before
# the hook runs: the mark is then taken at once); the first answered host
# call, seen where the page shows it, the version the page asks of the host
# written over the one the markup holds (the host is frozen and its calls
# leave no resource timing); and at the window's load the page's own
# timings; the page's own start-up marks (performance marks named "ovd:…")
# as "page-<name>". The files it asks for are counted on the native side
# (OVD_BENCH_STARTUP_MARKS).
probe='<script>(function(){var T=performance.timeOrigin;var seen={};function m(n,t){if(seen[n])return;seen[n]=1;console.log("bench:"+n+" "+(T+(t===undefined?performance.now():t)).toFixed(1))}
function frame(n){requestAnimationFrame(function(){setTimeout(function(){m(n)},0)})}
frame("first-frame");
function shown(el){return el&&el.getClientRects().length>0&&getComputedStyle(el).visibility!=="hidden"}
(function poll(){requestAnimationFrame(function(){if(shown(document.getElementById("onboarding-overlay")))setTimeout(function(){m("welcome-frame")},0);else poll()})})();
var log=console.log;console.log=function(){var a=arguments[0];if(typeof a==="string"&&/^State restored from/.test(a))frame("restored-all-frame");return log.apply(console,arguments)};
var lf;Object.defineProperty(window,"L",{configurable:true,get:function(){return lf},set:function(v){lf=v;if(v&&v.Map&&!v.Map.__bench){v.Map.__bench=1;v.Map.addInitHook(function(){if(this._loaded)m("map-load");else this.once("load",function(){m("map-load")})})}}});
new MutationObserver(function(rs,o){for(var i=0;i<rs.length;i++){if(rs[i].target.id==="app-version-label"&&rs[i].removedNodes.length){m("first-invoke");o.disconnect();return}}}).observe(document.documentElement,{childList:true,subtree:true});
document.addEventListener("DOMContentLoaded",function(){m("dom-ready")});
new PerformanceObserver(function(l){l.getEntries().forEach(function(e){if(e.name==="ovd:restored-view")m("restored-frame",e.startTime);if(e.name.indexOf("ovd:")===0)m("page-"+e.name.slice(4),e.startTime)})}).observe({type:"mark",buffered:true});
window.addEventListener("load",function(){var n=performance.getEntriesByType("navigation")[0];m("nav-start",0);m("html",n.responseEnd);m("dom-interactive",n.domInteractive);m("page-load")})})()</script>'

# The program with the probed page: the page's files packed with the build's
# other assets, the asset table compiled and linked in place of the build's own.
make_program() { # name build-dir [page-tree]
  local name=$1 build=$2 dir=$work/$1 root tree
  root=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
  tree=${3:-$root}
  local ui=$dir/ui
  mkdir -p "$ui"
  cp -r "$tree/ui/." "$ui"
  PROBE=$probe perl -0pi -e 's#(<head>\n)#$1$ENV{PROBE}\n#' "$ui/index.html"
  grep -q 'bench:' "$ui/index.html" || { echo "$name: no place for the probe in index.html" >&2; exit 1; }
  {
    grep -v -P "\t$root/ui/" "$build/generated/assets/manifest.tsv" || true
    (cd "$ui" && find . -type f ! -name package.json | sed 's#^\./##' | sort | while read -r f; do printf '/%s\t%s\n' "$f" "$ui/$f"; done)
  } > "$dir/manifest.tsv"
  local manifest=$dir/manifest.tsv
  # Bundled as that tree bundles its page.
  if [ -f "$build/generated/assets/page/manifest.tsv" ]; then
    (cd "$tree" && node tools/bundle_page.mjs "$dir/manifest.tsv" "$dir/page" "$dir/page/manifest.tsv")
    manifest=$dir/page/manifest.tsv
  fi
  "$build/tools/ovd_pack_assets" "$manifest" "$dir/assets.bin" "$dir/assets_table.cpp"
  local flags
  flags=$(sed -n 's/^CXX_\(DEFINES\|INCLUDES\|FLAGS\) = //p' "$build/CMakeFiles/ovd_app.dir/flags.make" | tr '\n' ' ')
  # shellcheck disable=SC2086
  c++ $flags -c "$dir/assets_table.cpp" -o "$dir/assets_table.cpp.o"
  cp "$build/libovd_app.a" "$dir/libovd_app.a"
  ar r "$dir/libovd_app.a" "$dir/assets_table.cpp.o" 2>/dev/null
  local link
  link=$(sed -e "s# libovd_app.a # $dir/libovd_app.a #" -e "s# -o orvanta-desktop # -o $dir/orvanta-desktop #" \
    "$build/CMakeFiles/orvanta-desktop.dir/link.txt")
  (cd "$build" && eval "$link")
  echo "$dir/orvanta-desktop"
}

app=$(make_program app "$B" | tail -1)
also=${OVD_BENCH_ALSO:-}
if [ -n "$BEFORE_B" ]; then
  cmake --build "$BEFORE_B" --target orvanta-desktop >/dev/null
  before=$(make_program before "$BEFORE_B" | tail -1)
  also="before=$before $also"
elif [ -n "${OVD_BENCH_BEFORE_PAGE:-}" ]; then
  before=$(make_program before "$B" "$(realpath "$OVD_BENCH_BEFORE_PAGE")" | tail -1)
  also="before=$before $also"
fi
if [ -n "${OVD_BENCH_KEEP:-}" ]; then
  mkdir -p "$OVD_BENCH_KEEP"
  cp "$app" "$OVD_BENCH_KEEP/orvanta-desktop"
fi
cmake --build "$B" --target startup_minimal_webview >/dev/null
# The home with a big session is made by the program under test (a test
# build, driven through WebKitWebDriver), once.
OVD_BENCH_ALSO=$also APP_BINARY=$app MINIMAL_BINARY=$B/bench/startup_minimal_webview SESSION_BINARY=$B/orvanta-desktop \
  xvfb-run -a -s "-screen 0 1600x1000x24" node bench/scripts/startup.js
