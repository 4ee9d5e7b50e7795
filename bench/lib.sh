# The measuring helpers the benchmark scripts share; sourced, not run.
now() { date +%s%N; }
# The median and the best of integer nanoseconds.
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }
best() { printf '%s\n' "$@" | sort -n | head -n 1; }
secs() { awk -v ns="$1" 'BEGIN {printf "%.3f", ns / 1e9}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
# MiB/s of $bytes (the caller's) in the nanoseconds given.
mbps() { awk -v b="$bytes" -v ns="$1" 'BEGIN {printf "%.0f", b / 1048576 / (ns / 1e9)}'; }
