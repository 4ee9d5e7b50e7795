# The helpers the benchmark scripts share (measuring, making encrypted segments); sourced, not run.
now() { date +%s%N; }
# The median and the best of integer nanoseconds.
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }
best() { printf '%s\n' "$@" | sort -n | head -n 1; }
secs() { awk -v ns="$1" 'BEGIN {printf "%.3f", ns / 1e9}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
# MiB/s of $bytes (the caller's) in the nanoseconds given.
mbps() { awk -v b="$bytes" -v ns="$1" 'BEGIN {printf "%.0f", b / 1048576 / (ns / 1e9)}'; }
# Encrypts the files named after the first three arguments from folder $1 into folder $2 with
# `openssl enc -aes-128-cbc` under the key $3 (hex), each with the IV of its place in the list
# (0, 1, …), as ffmpeg's HLS muxer does when its playlist gives no IV.
encrypt_segments() {
    local from=$1 to=$2 key=$3 i=0 name
    shift 3
    for name in "$@"; do
        openssl enc -aes-128-cbc -K "$key" -iv "$(printf '%032x' "$i")" \
            -in "$from/$name" -out "$to/$name"
        i=$((i + 1))
    done
}
