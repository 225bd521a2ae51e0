# Digests of a large file in the page cache (DIGEST_BENCH_SIZE, default 2G; quick: SHA-256 of 256M), each beside the
# coreutils tool and openssl dgst; few runs, since each reads the whole file.
time_few() {
  hyperfine --warmup 1 --runs 3 --style none --export-json "$work/t.json" "$@" >/dev/null 2>&1
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["mean"])' "$work/t.json"
}
big="$work/digest.bin"
dd if=/dev/urandom of="$big" bs=1M count=$(numfmt --from=iec "${DIGEST_BENCH_SIZE:-2G}" | awk '{print int($1/1048576)}') status=none
cat "$big" >/dev/null
declare -A ours_t
for d in $(sized "md5 sha1 sha256 sha512" sha256); do
  ours_t[$d]=$(time_few "$build/bench/bench_digest $d $big")
  report "digest-$d" "${ours_t[$d]}" "$(time_few "${d}sum $big")"
  report "digest-$d-openssl" "${ours_t[$d]}" "$(time_few "openssl dgst -$d $big")"
done
[ -n "$quick" ] && { rm -f "$big"; return; }
for d in md5 sha256; do  # the block size: 256 KiB (ours) against 16 KiB
  report "digest-$d-16k-block" "${ours_t[$d]}" "$(time_few "$build/bench/bench_digest $d $big 16384")"
done
report digest-all-four "$(time_few "$build/bench/bench_digest all $big")" \
  "$(time_few "md5sum $big; sha1sum $big; sha256sum $big; sha512sum $big")"
rm -f "$big"
sparse="$work/sparse.bin"
truncate -s 10G "$sparse"
report quick-digest-10g "$(time_few "$build/bench/bench_digest quick $sparse")" \
  "$(hyperfine --runs 1 --style none --export-json "$work/t.json" "md5sum $sparse" >/dev/null 2>&1;
     python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["mean"])' "$work/t.json")"
