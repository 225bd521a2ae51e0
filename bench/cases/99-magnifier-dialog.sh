# The magnifier dialog: one brightness change (the magnified view and the thumbnail rendered again)
# on a new node of a 1920x1080 and a 3840x2160 testsrc2 frame, ms per event (median of 30 events).
# The peer crops the same frame area, scales it to the canvas with bicubic and brightens it, one
# frame from the BMP. Aim: under 100 ms per event at 1080p.
for size in $(sized "1920x1080 3840x2160" "1920x1080"); do
  w=${size%x*} h=${size#*x}
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=$size" -frames:v 1 -pix_fmt bgr24 \
    "$work/magnify-$size.bmp"
  cw=$((w / 3)) ch=$((h / 3))
  peer=$(time_of "ffmpeg -nostdin -loglevel error -i $work/magnify-$size.bmp -vf crop=$cw:$ch:0:0,scale=$w:$h:flags=bicubic,eq=brightness=0.1 -frames:v 1 -f null -")
  ours=$("$build/bench/bench_magnifier_dialog" "$work/magnify-$size.bmp" "$(sized 30 10)" 2>/dev/null | awk '{print $2 / 1000}')
  report "magnifier-brightness-${h}p" "$ours" "$peer"
  rm -f "$work/magnify-$size.bmp"
done
