# Frame handler: 250 (quick: 50) pictures of 1080p yuv420p testsrc2 in one raw file; ffmpeg
# single-threaded.
ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v "$(sized 250 50)" \
  -pix_fmt yuv420p -f rawvideo "$work/in.yuv"
ffmpeg -hide_banner -loglevel error -f rawvideo -pix_fmt yuv420p -s 1920x1080 -i "$work/in.yuv" \
  -vf extractplanes=y -f rawvideo "$work/luma.gray"
ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=720x576:rate=25 -frames:v "$(sized 250 50)" \
  -pix_fmt yuv420p -f rawvideo "$work/sd.yuv"
peer_in="ffmpeg -nostdin -loglevel error -threads 1 -filter_threads 1 -f rawvideo -s 1920x1080 -pix_fmt yuv420p -i $work/in.yuv"
yuv() {  # name, our operation, file, size, peer arguments after the input
  local name=$1 op=$2 file=$3 size=$4
  shift 4
  ours=$(time_of "$build/bench/bench_yuvhandler $op $file ${size/x/ }")
  peer=$(time_of "$*")
  report "$name" "$ours" "$peer"
}
yuv yuv-bgr24-plain bgr "$work/in.yuv" 1920x1080 "$peer_in -pix_fmt bgr24 -sws_flags fast_bilinear -f null -"
yuv yuv-bgr24-adjust adjust "$work/in.yuv" 1920x1080 \
  "$peer_in -sws_flags fast_bilinear -vf hflip,transpose=clock,format=bgr24 -f null -"
yuv yuv-hflip hflip "$work/in.yuv" 1920x1080 "$peer_in -vf hflip -f null -"
yuv yuv-rotate90 rotate90 "$work/in.yuv" 1920x1080 "$peer_in -vf transpose=clock -f null -"
yuv yuv-crop crop "$work/in.yuv" 1920x1080 "$peer_in -vf crop=1280:720:100:100 -f rawvideo -y /dev/null"
yuv yuv-resize resize "$work/in.yuv" 1920x1080 "$peer_in -vf scale=640:360:flags=lanczos -f null -"
yuv yuv-letterbox letterbox "$work/sd.yuv" 720x576 \
  "ffmpeg -nostdin -loglevel error -threads 1 -filter_threads 1 -f rawvideo -s 720x576 -pix_fmt yuv420p -i $work/sd.yuv -vf scale=1350:1080:flags=lanczos,pad=1920:1080:285:0 -f null -"
yuv yuv-scene scene "$work/luma.gray" 1920x1080 \
  "ffmpeg -nostdin -loglevel error -threads 1 -filter_threads 1 -f rawvideo -s 1920x1080 -pix_fmt gray -i $work/luma.gray -vf \"select='gte(scene,0)'\" -f null -"
