#!/bin/sh
# Fails when platform/, drivers/ or braxutl/ includes a header of quodex/.
root=${1:?usage: check_layers.sh SOURCE_DIR}
cd "$root" || exit 2
up=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]quodex/' platform drivers braxutl)
if [ -n "$up" ]; then
  echo "These includes reach up into quodex/:"
  echo "$up"
  exit 1
fi
echo "1 passed, 0 failed"
