#!/usr/bin/env bash
# Makes folders shaped as HLS downloads leave them, each into OUTDIR/NAME/, and lists them in
# OUTDIR/hls-shapes.txt, one line each:
#
#   NAME PLAYLIST EXPECT
#
# PLAYLIST is the playlist file the folder holds (or "-"); EXPECT is what a join that follows the
# playlist must do: "join" (every segment the playlist names, in its order), "missing" (the named
# segments the folder has; some are missing), or "refuse" (nothing written). Beside each folder,
# OUTDIR/NAME.order lists the plain segments' files, in play order, as made before any
# encryption (OUTDIR/NAME.plain/), so a test can compare a join with them byte for byte.
#
#   tools/make_hls_shapes.sh OUTDIR [NAME...]
#
# Deterministic (bit-exact encoders, one thread, fixed keys and IVs); a few seconds on two cores.
# Needs ffmpeg and openssl; without them nothing is made.
set -euo pipefail

out=${1:?usage: make_hls_shapes.sh OUTDIR [NAME...]}
shift
wanted=" ${*:-} "
mkdir -p "$out"
out=$(cd "$out" && pwd)
manifest=$out/hls-shapes.txt
rm -f "$manifest"
for tool in ffmpeg openssl; do
  if ! command -v $tool >/dev/null; then
    echo "make_hls_shapes: $tool is missing: no shapes made" >&2
    exit 0
  fi
done

ff() { ffmpeg -nostdin -v error -y "$@"; }
exact=(-fflags +bitexact -flags +bitexact -threads 1)
h264=(-c:v libx264 -preset ultrafast -bf 2 -g 25 -keyint_min 25 -sc_threshold 0 -x264-params
      threads=1)
aac=(-c:a aac -b:a 32k -ac 1)
want() { [[ $wanted == "  " || $wanted == *" $1 "* ]]; }
begin() { rm -rf "${out:?}/$1" "$out/$1.plain" "$out/$1.order"; mkdir -p "$out/$1" "$out/$1.plain"; }
record() { echo "$1 $2 $3" >>"$manifest"; }
hex() { od -An -tx1 -v | tr -d ' \n'; }

# SECONDS of 160x90 video and audio as 1 s HLS segments seg-N.ts (N from START) in DIR, with the
# playlist index.m3u8, clocks running on from OFFSET s; extra ffmpeg options may follow.
show() {
  local dir=$1 seconds=$2 start=${3:-0} offset=${4:-0}
  shift 4 || shift $#
  ff -f lavfi -i "testsrc2=size=160x90:rate=25:duration=$seconds" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" -map 0:v -map 1:a \
    "${h264[@]}" "${aac[@]}" "${exact[@]}" -output_ts_offset "$offset" "$@" \
    -f hls -hls_time 1 -hls_list_size 0 -start_number "$start" \
    -hls_segment_filename "$dir/seg-%d.ts" "$dir/index.m3u8"
}

# The segments a playlist names, in its order.
segments_of() { grep -v '^#' "$1" | tr -d '\r' | grep -v '^$'; }

# Segments named by a hash, as CDNs name them; the playlist, a cover and notes beside them.
if want hash; then
  begin hash
  show "$out/hash.plain" 6
  : >"$out/hash/index.m3u8"
  while IFS= read -r line; do
    if [[ $line == seg-*.ts ]]; then
      name=$(printf '%s' "$line" | sha1sum | cut -c1-16).ts
      cp "$out/hash.plain/$line" "$out/hash/$name"
      echo "$out/hash.plain/$line" >>"$out/hash.order"
      line=$name
    fi
    echo "$line" >>"$out/hash/index.m3u8"
  done <"$out/hash.plain/index.m3u8"
  printf '\xff\xd8\xff\xe0 not really a picture' >"$out/hash/cover.jpg"
  echo "downloaded with some tool" >"$out/hash/notes.txt"
  record hash index.m3u8 join
fi

# seg-1 … seg-12, two of them fetched again and saved as seg-03 and seg-08; a stray segment the
# playlist does not name.
if want refetched; then
  begin refetched
  show "$out/refetched.plain" 12 1
  sed -e 's/^seg-3\.ts$/seg-03.ts/' -e 's/^seg-8\.ts$/seg-08.ts/' \
    "$out/refetched.plain/index.m3u8" >"$out/refetched/index.m3u8"
  for n in $(seq 1 12); do
    name=seg-$n.ts
    [[ $n == 3 || $n == 8 ]] && name=$(printf 'seg-%02d.ts' "$n")
    cp "$out/refetched.plain/seg-$n.ts" "$out/refetched/$name"
    echo "$out/refetched.plain/seg-$n.ts" >>"$out/refetched.order"
  done
  cp "$out/refetched.plain/seg-5.ts" "$out/refetched/seg-5 (1).ts"
  record refetched index.m3u8 join
fi

# AES-128 as ffmpeg's HLS muxer writes it, with the IV in the key tag; the key file beside.
if want aes-iv; then
  begin aes-iv
  printf '0123456789abcdef' >"$out/aes-iv/enc.key"
  printf 'enc.key\n%s\n000102030405060708090a0b0c0d0e0f\n' "$out/aes-iv/enc.key" >"$out/aes-iv.keyinfo"
  show "$out/aes-iv.plain" 4
  show "$out/aes-iv" 4 0 0 -hls_key_info_file "$out/aes-iv.keyinfo"
  rm "$out/aes-iv.keyinfo"
  for s in $(segments_of "$out/aes-iv.plain/index.m3u8"); do echo "$out/aes-iv.plain/$s" >>"$out/aes-iv.order"; done
  record aes-iv index.m3u8 join
fi

# AES-128 written by hand as a download tool keeps it: no IV (the media sequence number is the
# IV), the media sequence starting at 7, the key changing after two segments, then a stretch
# without encryption (METHOD=NONE), then the first key again; absolute key and segment URLs.
if want aes-rotate; then
  begin aes-rotate
  show "$out/aes-rotate.plain" 6 7
  printf 'AAAAAAAAAAAAAAAA' >"$out/aes-rotate/a.key"
  printf 'BBBBBBBBBBBBBBBB' >"$out/aes-rotate/b.key"
  {
    printf '#EXTM3U\r\n#EXT-X-VERSION:3\r\n#EXT-X-TARGETDURATION:1\r\n#EXT-X-MEDIA-SEQUENCE:7\r\n'
    n=7
    for s in $(segments_of "$out/aes-rotate.plain/index.m3u8"); do
      case $n in
        7) printf '#EXT-X-KEY:METHOD=AES-128,URI="https://keys.example/k/a.key?t=1"\r\n'; key=a ;;
        9) printf '#EXT-X-KEY:METHOD=AES-128,URI="https://keys.example/k/b.key"\r\n'; key=b ;;
        11) printf '#EXT-X-KEY:METHOD=NONE\r\n'; key= ;;
        12) printf '#EXT-X-KEY:METHOD=AES-128,URI="a.key"\r\n'; key=a ;;
      esac
      printf '#EXTINF:1.000000,\r\nhttps://cdn.example/v/%s?token=xyz\r\n' "$s"
      if [[ -n $key ]]; then
        iv=$(printf '%032x' "$n")
        openssl enc -aes-128-cbc -K "$(hex <"$out/aes-rotate/$key.key")" -iv "$iv" \
          -in "$out/aes-rotate.plain/$s" -out "$out/aes-rotate/$s"
      else
        cp "$out/aes-rotate.plain/$s" "$out/aes-rotate/$s"
      fi
      echo "$out/aes-rotate.plain/$s" >>"$out/aes-rotate.order"
      n=$((n + 1))
    done
    printf '#EXT-X-ENDLIST\r\n'
  } >"$out/aes-rotate/index.m3u8"
  record aes-rotate index.m3u8 join
fi

# A download that died: the playlist names 8 segments, the folder holds 1-3 and 6-8.
if want missing; then
  begin missing
  show "$out/missing.plain" 8 1
  cp "$out/missing.plain/index.m3u8" "$out/missing/"
  for n in 1 2 3 6 7 8; do
    cp "$out/missing.plain/seg-$n.ts" "$out/missing/"
    echo "$out/missing.plain/seg-$n.ts" >>"$out/missing.order"
  done
  record missing index.m3u8 missing
fi

# A master playlist and both of its variants' playlists in one folder: which to follow is asked.
if want master; then
  begin master
  show "$out/master.plain" 3
  sed 's/^seg-/lo-/' "$out/master.plain/index.m3u8" >"$out/master/lo.m3u8"
  sed 's/^seg-/hi-/' "$out/master.plain/index.m3u8" >"$out/master/hi.m3u8"
  for s in $(segments_of "$out/master.plain/index.m3u8"); do
    cp "$out/master.plain/$s" "$out/master/lo-${s#seg-}"
    cp "$out/master.plain/$s" "$out/master/hi-${s#seg-}"
    echo "$out/master.plain/$s" >>"$out/master.order"
  done
  printf '#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=200000,RESOLUTION=160x90\nlo.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=160x90\nhi.m3u8\n' \
    >"$out/master/master.m3u8"
  record master - refuse
fi

# An advertisement behind discontinuities: 4 s of the show (640x360, program 1), 2 s of an ad
# (1280x720, program 2, other PMT and elementary PIDs, its clock 40,000 s ahead), 4 s more of the
# show.
if want ad; then
  begin ad
  mkdir -p "$out/ad.plain/show" "$out/ad.plain/ad"
  ff -f lavfi -i "testsrc2=size=640x360:rate=25:duration=8" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=8" -map 0:v -map 1:a \
    "${h264[@]}" "${aac[@]}" "${exact[@]}" -f hls -hls_time 1 -hls_list_size 0 \
    -hls_segment_filename "$out/ad.plain/show/show-%d.ts" "$out/ad.plain/show/index.m3u8"
  ff -f lavfi -i "smptebars=size=1280x720:rate=25:duration=2" \
    -f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=2" -map 0:v -map 1:a \
    "${h264[@]}" "${aac[@]}" "${exact[@]}" -output_ts_offset 40000 -f hls -hls_time 1 \
    -hls_list_size 0 -hls_ts_options "mpegts_service_id=2:mpegts_pmt_start_pid=0x1100:mpegts_start_pid=0x200" \
    -hls_segment_filename "$out/ad.plain/ad/ad-%d.ts" "$out/ad.plain/ad/index.m3u8"
  {
    printf '#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n'
    for n in 0 1 2 3; do printf '#EXTINF:1.0,\nshow-%d.ts\n' $n; done
    printf '#EXT-X-DISCONTINUITY\n'
    for n in 0 1; do printf '#EXTINF:1.0,\nad-%d.ts\n' $n; done
    printf '#EXT-X-DISCONTINUITY\n'
    for n in 4 5 6 7; do printf '#EXTINF:1.0,\nshow-%d.ts\n' $n; done
    printf '#EXT-X-ENDLIST\n'
  } >"$out/ad/index.m3u8"
  for n in 0 1 2 3; do echo "$out/ad.plain/show/show-$n.ts" >>"$out/ad.order"; done
  for n in 0 1; do echo "$out/ad.plain/ad/ad-$n.ts" >>"$out/ad.order"; done
  for n in 4 5 6 7; do echo "$out/ad.plain/show/show-$n.ts" >>"$out/ad.order"; done
  cp "$out"/ad.plain/show/show-*.ts "$out"/ad.plain/ad/ad-*.ts "$out/ad/"
  record ad index.m3u8 join
fi

# Playlists that are refused: byte ranges, fragmented MP4, and a segment that names a file
# outside the folder (which resolves to a name in the folder that is not there).
if want byterange; then
  begin byterange
  show "$out/byterange.plain" 2
  cat "$out"/byterange.plain/seg-*.ts >"$out/byterange/all.ts"
  size0=$(stat -c %s "$out/byterange.plain/seg-0.ts")
  size1=$(stat -c %s "$out/byterange.plain/seg-1.ts")
  printf '#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n#EXT-X-BYTERANGE:%d@0\nall.ts\n#EXTINF:1.0,\n#EXT-X-BYTERANGE:%d\nall.ts\n#EXT-X-ENDLIST\n' \
    "$size0" "$size1" >"$out/byterange/index.m3u8"
  record byterange index.m3u8 refuse
fi
if want fmp4; then
  begin fmp4
  ff -f lavfi -i "testsrc2=size=160x90:rate=25:duration=2" "${h264[@]}" "${exact[@]}" \
    -f hls -hls_time 1 -hls_list_size 0 -hls_segment_type fmp4 \
    -hls_fmp4_init_filename init.mp4 -hls_segment_filename "$out/fmp4/seg-%d.m4s" \
    "$out/fmp4/index.m3u8"
  record fmp4 index.m3u8 refuse
fi
if want escape; then
  begin escape
  show "$out/escape.plain" 2
  cp "$out"/escape.plain/seg-*.ts "$out/escape/"
  printf '#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nseg-0.ts\n#EXTINF:1.0,\n../../../../etc/passwd\n#EXTINF:1.0,\nseg-1.ts\n#EXT-X-ENDLIST\n' \
    >"$out/escape/index.m3u8"
  for n in 0 1; do echo "$out/escape.plain/seg-$n.ts" >>"$out/escape.order"; done
  record escape index.m3u8 missing
fi
