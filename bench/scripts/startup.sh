#!/usr/bin/env bash
# Start-up of the real program under Xvfb against the smallest WebKitGTK
# program (a window, a web view, a page from a custom scheme and one call
# answered natively), in turns in the same run, from the process start to
# the first answered host call and to the map's first `load`, with the
# breakdown of where the time goes.
#   bench/scripts/startup.sh BUILD_DIR
#   OVD_BENCH_ALSO="label=binary ..." adds programs made the same way from
#   another tree (OVD_BENCH_KEEP=<dir> keeps this run's probed program there)
set -euo pipefail
cd "$(dirname "$0")/../.."
B=$(realpath "$1")
root=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The probe the page gets, as its first script after Leaflet: the page's
# moments written to its console (standard output in a test build) as
# "bench:<name> <epoch ms>": the map's first `load` (a map made with its view
# fires it inside its constructor, before the hook runs: the mark is then
# taken at once); the first answered host call, seen where the page shows it,
# the version the page asks of the host written over the one the markup
# holds (the host is frozen and its calls leave no resource
# timing); and at the window's load the page's own timings. The files it
# asks for are counted on the native side (OVD_BENCH_STARTUP_MARKS).
probe='<script>(function(){var T=performance.timeOrigin;function m(n,t){console.log("bench:"+n+" "+(T+(t===undefined?performance.now():t)).toFixed(1))}
if(window.L&&L.Map)L.Map.addInitHook(function(){if(this._loaded)m("map-load");else this.once("load",function(){m("map-load")})});
new MutationObserver(function(rs,o){for(var i=0;i<rs.length;i++){if(rs[i].target.id==="app-version-label"&&rs[i].removedNodes.length){m("first-invoke");o.disconnect();return}}}).observe(document.documentElement,{childList:true,subtree:true});
document.addEventListener("DOMContentLoaded",function(){m("dom-ready")});
window.addEventListener("load",function(){var n=performance.getEntriesByType("navigation")[0];m("nav-start",0);m("html",n.responseEnd);m("dom-interactive",n.domInteractive);m("page-load")})})()</script>'

# The program with the probed page: the page's files packed with the build's
# other assets, the asset table compiled and linked in place of the build's own.
make_program() { # name ui-dir
  local name=$1 ui=$2 dir=$work/$1
  mkdir -p "$dir"
  PROBE=$probe perl -0pi -e 's#(<script src="leaflet.js"></script>)#$1$ENV{PROBE}#' "$ui/index.html"
  {
    grep -v -P "\t$root/ui/" "$B/generated/assets/manifest.tsv" || true
    (cd "$ui" && find . -type f ! -name package.json | sed 's#^\./##' | sort | while read -r f; do printf '/%s\t%s\n' "$f" "$ui/$f"; done)
  } > "$dir/manifest.tsv"
  local manifest=$dir/manifest.tsv
  # Bundled as the build bundles its page.
  if [ -f "$B/generated/assets/page/manifest.tsv" ]; then
    node tools/bundle_page.mjs "$dir/manifest.tsv" "$dir/page" "$dir/page/manifest.tsv"
    manifest=$dir/page/manifest.tsv
  fi
  "$B/tools/ovd_pack_assets" "$manifest" "$dir/assets.bin" "$dir/assets_table.cpp"
  local flags
  flags=$(sed -n 's/^CXX_\(DEFINES\|INCLUDES\|FLAGS\) = //p' "$B/CMakeFiles/ovd_app.dir/flags.make" | tr '\n' ' ')
  # shellcheck disable=SC2086
  c++ $flags -c "$dir/assets_table.cpp" -o "$dir/assets_table.cpp.o"
  cp "$B/libovd_app.a" "$dir/libovd_app.a"
  ar r "$dir/libovd_app.a" "$dir/assets_table.cpp.o" 2>/dev/null
  local link
  link=$(sed -e "s# libovd_app.a # $dir/libovd_app.a #" -e "s# -o orvanta-desktop # -o $dir/orvanta-desktop #" \
    "$B/CMakeFiles/orvanta-desktop.dir/link.txt")
  (cd "$B" && eval "$link")
  echo "$dir/orvanta-desktop"
}

mkdir -p "$work/ui"
cp -r ui/. "$work/ui"
app=$(make_program app "$work/ui" | tail -1)
if [ -n "${OVD_BENCH_KEEP:-}" ]; then
  mkdir -p "$OVD_BENCH_KEEP"
  cp "$app" "$OVD_BENCH_KEEP/orvanta-desktop"
fi
cmake --build "$B" --target startup_minimal_webview >/dev/null
APP_BINARY=$app MINIMAL_BINARY=$B/bench/startup_minimal_webview \
  xvfb-run -a -s "-screen 0 1600x1000x24" node bench/scripts/startup.js
