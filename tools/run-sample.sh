#!/usr/bin/env bash
# The main job: installs what is missing, builds the plug-in and the tinctora host,
# and runs the plug-in on the bundled photograph. Results go to build-sample/sample/.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
# Only what the sample needs: the plug-in and the host (the test suite is run-tests.sh's).
tinctora_install plugin host
tinctora_build "$TINCTORA_ROOT/build-sample" --preset sample -- Tinctora tinctora

tinctora="$TINCTORA_ROOT/build-sample/devhost/tinctora"
photo="$TINCTORA_ROOT/samples/astronaut.png"
out="$TINCTORA_ROOT/build-sample/sample"
mkdir -p "$out"

echo "== the plug-in as a host sees it"
"$tinctora" info > "$out/info.txt"
sed -n 1,12p "$out/info.txt"
echo "   ... (all parameters in $out/info.txt)"

echo "== contact sheet of the camera looks"
"$tinctora" looks "$photo" "$out/looks.png"

echo "== one grade"
cat > "$out/warm-film.preset" <<'PRESET'
# A warm film-print grade with lifted shadows and protected skin.
Look = Film Print
Look Amount = 80
Temperature = 15
Shadows = 20
Vibrance = 25
Skin Protect = 70
PRESET
"$tinctora" grade "$photo" "$out/astronaut-graded.png" --preset "$out/warm-film.preset" --set Vignette=-30

echo "== the same grade as a 3-D LUT (the vignette is spatial: left out)"
"$tinctora" cube "$out/warm-film.cube" --size 33 --preset "$out/warm-film.preset"

echo "== scopes of that grade: waveform, parade, vectorscope, histogram"
"$tinctora" scopes "$photo" "$out/warm-film-scopes.png" --preset "$out/warm-film.preset"

echo
echo "results in $out:"
ls -1 "$out"
echo
echo "grade it live in a browser: $tinctora studio $photo --preset $out/warm-film.preset"
