#!/usr/bin/env bash
# tsmerge against cat on a folder of many small files: COUNT (default 50,000) files of
# SMALL_BYTES (default 7,520: 40 packets) each, made once by make_segments.sh --small. The same
# rounds, ratios and checks as bench/run.sh, without its memory part.
#
#   bench/small_files.sh [TSMERGE] [DATA_DIR]
set -euo pipefail
exec env SET=small COUNT="${COUNT:-50000}" SKIP_BIG=1 "$(dirname "$0")/run.sh" "$@"
