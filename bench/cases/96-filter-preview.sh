# The filter dialogs' preview: one 1920x1080 and one 3840x2160 testsrc2 frame run through each
# filter text in process (bench_filter_preview, frame already in memory, median of its runs)
# beside `ffmpeg -i frame.bmp -vf TEXT -frames:v 1 -f null -` timed by hyperfine. The frames are
# made once and kept in $VARNHOLT_BENCH_MEDIA.
media=${VARNHOLT_BENCH_MEDIA:-$build/bench-media}
mkdir -p "$media"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
filter_texts=(
  "avgblur=sizeX=15:sizeY=15:planes=15"
  "crop=w=100:h=100:x=0:y=0:keep_aspect=1:exact=1"
  "drawgrid=width=10:height=10:thickness=1:color=0xff0000@1.0"
  "drawtext=text=%{n}:x=w-tw:y=h-th:fontsize=12:fontcolor=0xffffff:box=1:boxcolor=0x000000:boxborderw=5:start_number=0"
  "hue=h=0:s=1:b=0"
  "hflip"
  "rotate=a=1*PI/180:bilinear=1:c=0x000000"
  "scale=w=-1:h=-1:flags=bilinear"
  "unsharp=5:5:1.0:5:5:0.0"
  "vflip"
  "avgblur=sizeX=64:sizeY=64:planes=15"
  "unsharp=13:13:1.5:5:5:0"
  "rotate=a=45*PI/180:bilinear=1"
)
for size in $(sized "1920x1080 3840x2160" "1920x1080"); do
  frame="$media/preview-frame-$size.bmp"
  [ -f "$frame" ] || ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=$size" -frames:v 1 \
    -pix_fmt bgr24 "$frame"
  for text in "${filter_texts[@]}"; do
    ours=$("$build/bench/bench_filter_preview" "$frame" "$text" "${RUNS:-5}")
    peer=$(time_of "ffmpeg -nostdin -v error -i $frame -vf '$text' -frames:v 1 -f null -")
    report "preview-$size-${text%%=*}" "$ours" "$peer"
    echo "  text: $text"
  done
done
