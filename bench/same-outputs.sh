#!/usr/bin/env bash
# Runs two builds of the programs on the same battery of cases and reports, case by case, whether
# every output file, standard output, standard error and the exit status are byte-identical. The
# logs are compared without their compile date and time taken (the only lines that differ between
# two builds of the same code), and CPU seconds in summaries are blanked.
#
# Usage: bench/same-outputs.sh REF_BIN_DIR CUR_BIN_DIR [--keep] [--only=NAME[,NAME...]]
#   REF_BIN_DIR, CUR_BIN_DIR  folders holding varnow, varnow-sim, varnow-summary, varnow-convert
#                             (for example a build/ of a reference revision and today's build/)
#   --keep                    keep the temporary folder and print its name
#   --only=NAMES              run only the named cases
# Exit status 0 when every case matches, 1 otherwise.
set -uo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
ref=$(cd "$1" && pwd) || exit 2
cur=$(cd "$2" && pwd) || exit 2
shift 2
keep=0
only=""
for a in "$@"; do
  case $a in
    --keep) keep=1 ;;
    --only=*) only=${a#--only=} ;;
    *) echo "unknown argument $a" >&2; exit 2 ;;
  esac
done

tmp=$(mktemp -d)
[ $keep -eq 1 ] || trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/in"

# Shared inputs, made once with the reference simulator (the simulator is compared on its own).
"$ref/varnow-sim" --s=0.6 --N=200 --T=5 --n=100 --loci=10 --alleles=8 --seed=20261 \
  --out="$tmp/in/bench" >/dev/null
"$ref/varnow-sim" --s=0.4 --N=80 --T=3 --n=25 --loci=40 --alleles=2 --seed=7 \
  --out="$tmp/in/snp40" >/dev/null
"$ref/varnow-sim" --s=0.3 --N=60 --T=2 --n=12 --loci=64 --alleles=2 --seed=9 \
  --out="$tmp/in/snp64" >/dev/null
"$ref/varnow-sim" --s=0.5 --N=50 --T=3 --n=30 --loci=8 --alleles=5 --nulls=0.2 --missing=0.05 \
  --seed=11 --out="$tmp/in/nulls" >/dev/null
"$ref/varnow-sim" --s=0.5 --N=60 --T=2 --n=20 --loci=120 --alleles=2 --seed=15 \
  --out="$tmp/in/snp120" >/dev/null
"$ref/varnow-sim" --s=0.4 --N=60 --T=2 --n=20 --loci=12 --alleles=2 --depth=4 --seed=17 \
  --vcf="$tmp/in/seq.vcf" --out="$tmp/in/seq" >/dev/null
"$ref/varnow-convert" --gl --out="$tmp/in/seqconv" "$tmp/in/seq.vcf" >/dev/null
cp "$here/examples/example.data" "$here/examples/example.freq" "$tmp/in/"
cat >"$tmp/in/ponds.gen" <<'EOF'
Two ponds, three microsatellites
Dd16, Dd4, Dd9
Pop
pond1-01 , 172180 267267 291327
pond1-02 , 172172 267292 000000
pond1-03 , 180180 292292 291291
pond1-04 , 172180 267267 327327
pond1-05 , 172172 292292 291327
Pop
pond2-01 , 188188 271276 314314
pond2-02 , 188208 276276 314000
pond2-03 , 208208 271271 271314
pond2-04 , 188188 276276 314314
pond2-05 , 188208 271271 271271
EOF
# A numeric translation of a few example lines.
awk 'NR <= 15 {
  out = ""
  for (i = 1; i <= NF; ++i) {
    split($i, a, "/")
    out = out (i > 1 ? " " : "") (100 + index("ABCDEFGHIJ", a[1]) * 3) "/" (100 + index("ABCDEFGHIJ", a[2]) * 3)
  }
  print out
}' "$tmp/in/example.data" >"$tmp/in/numeric.data"

data="$tmp/in"
# name|program|arguments (run in a fresh folder per build; $data is the shared inputs)
cases=(
  "example|varnow|$here/examples/example.options --d=$data/example.data --freq=$data/example.freq --stem=example --reps=300"
  "bench|varnow|--d=$data/bench.data --freq=$data/bench.freq --T=5 --bet=20 --k=5 --N=gamma(2,100) --seed=1 --burnin=0 --reps=30 --stem=bench"
  "varf|varnow|--d=$data/example.data --varf --T=3 --N=gamma(2,100) --reps=200 --burnin=50 --seed=3 --stem=varf"
  "logN|varnow|--d=$data/example.data --freq=$data/example.freq --T=2 --logN --tuneN=0.3 --k=0 --reps=100 --seed=5 --stem=logN"
  "numeric|varnow|--d=$data/numeric.data --varf --T=2 --N=uniform(10,500) --reps=100 --seed=2 --stem=num"
  "mix|varnow|--d=$data/example.data --varf --N=gamma(2,100) --T=3 --mix --adapt --burnin=50 --reps=100 --seed=4 --stem=mix"
  "mixT5|varnow|--d=$data/example.data --freq=$data/example.freq --N=gamma(2,100) --T=5 --mix --adapt --burnin=30 --reps=60 --seed=14 --stem=mix5"
  "chains|varnow|--d=$data/example.data --varf --N=gamma(2,100) --T=2 --mix --adapt --chains=3 --ess=150 --burnin=40 --maxsweeps=400 --seed=6 --stem=ch"
  "nulls|varnow|--d=$data/nulls.data --varf --nulls --N=gamma(2,100) --T=1 --mix --adapt --chains=2 --burnin=30 --reps=80 --seed=8 --stem=nu"
  "nullsdefault|varnow|--d=$data/nulls.data --freq=$data/nulls.freq --nulls --N=gamma(2,100) --T=2 --burnin=10 --reps=60 --seed=9 --stem=nd"
  "snp40|varnow|--d=$data/snp40.data --varf --N=gamma(2,100) --T=2 --mix --burnin=10 --reps=30 --seed=10 --stem=snp40"
  "snp64|varnow|--d=$data/snp64.data --freq=$data/snp64.freq --N=gamma(2,100) --T=2 --burnin=5 --reps=20 --seed=12 --stem=snp64"
  "snp64varf|varnow|--d=$data/snp64.data --varf --N=gamma(2,100) --T=1 --mix --adapt --burnin=10 --reps=20 --seed=13 --stem=snp64v"
  "mixsets|varnow|--d=$data/example.data --varf --N=gamma(2,100) --T=3 --mix --adapt --mixflip=20 --mixflipset=2 --mixsz=4 --mixszset=0 --burnin=20 --reps=60 --seed=15 --stem=ms"
  "mixcounts|varnow|--d=$data/example.data --varf --N=gamma(2,100) --T=3 --mix --mixs=3 --mixN=2 --mixpf=2 --mixsz=0 --mixmerge=0 --mixlineage=5 --mixmarginal=0 --burnin=20 --reps=60 --seed=16 --stem=mc"
  "mixnomarg|varnow|--d=$data/example.data --freq=$data/example.freq --N=uniform(10,500) --T=2 --mix --adapt --mixmarginal=0 --mixflipset=0 --burnin=20 --reps=60 --seed=17 --stem=mn"
  "classes|varnow|--d=$data/example.data --freq=$data/example.freq --N=gamma(2,100) --T=5 --classes=2 --burnin=10 --reps=40 --seed=18 --stem=cl"
  "mixclasses0|varnow|--d=$data/example.data --freq=$data/example.freq --N=gamma(2,100) --T=5 --mix --classes=0 --burnin=10 --reps=40 --seed=19 --stem=mc0"
  "zeros|varnow|--d=$data/example.data --varf --self=zero(0.5,uniform(0,1)) --N=gamma(2,100) --T=1 --mix --adapt --burnin=30 --reps=80 --seed=20 --stem=zs"
  "zerosdefault|varnow|--d=$data/example.data --freq=$data/example.freq --self=zero(0.5,uniform(0,1)) --N=gamma(2,100) --T=2 --adapt --burnin=30 --reps=80 --seed=24 --stem=zd"
  "nullszero|varnow|--d=$data/nulls.data --varf --nulls --nullprior=zero(0.5,uniform(0,0.5)) --N=gamma(2,100) --T=2 --mix --adapt --burnin=20 --reps=50 --seed=25 --stem=nz"
  "selfingsfreq|varnow|--d=$data/example.data --freq=$data/example.freq --N=gamma(2,100) --T=3 --mix --selfings --burnin=10 --reps=40 --seed=26 --stem=sf"
  "selfchains|varnow|--d=$data/example.data --varf --N=gamma(2,100) --T=2 --mix --selfings --chains=2 --burnin=10 --reps=40 --seed=27 --stem=sc"
  "adaptdefault|varnow|--d=$data/example.data --varf --N=gamma(2,100) --T=2 --adapt --burnin=30 --reps=60 --seed=28 --stem=ad"
  "badflipset|varnow|--d=$data/example.data --mix --mixflipset=7"
  "badszset|varnow|--d=$data/example.data --mix --mixszset=-1"
  "badmixs|varnow|--d=$data/example.data --mix --mixs=-2"
  "badmarginal|varnow|--d=$data/example.data --mix --mixmarginal=2"
  "nullsmixT3|varnow|--d=$data/nulls.data --varf --nulls --N=gamma(2,100) --T=3 --mix --adapt --burnin=20 --reps=60 --seed=16 --stem=nm3"
  "nullsvarf|varnow|--d=$data/nulls.data --varf --nulls --N=gamma(2,100) --T=2 --adapt --burnin=10 --reps=60 --seed=17 --stem=nv"
  "nullzero|varnow|--d=$data/nulls.data --varf --nulls --nullprior=zero(0.5,uniform(0,1)) --N=gamma(2,100) --T=2 --mix --adapt --chains=2 --burnin=20 --reps=80 --seed=18 --stem=nz"
  "nullzerodefault|varnow|--d=$data/nulls.data --freq=$data/nulls.freq --nulls --nullprior=zero(0.3,beta(1,4)) --self=zero(0.2,uniform(0,1)) --N=gamma(2,100) --T=2 --burnin=10 --reps=60 --seed=19 --stem=nzd"
  "nullsess|varnow|--d=$data/nulls.data --varf --nulls --N=gamma(2,100) --T=1 --mix --adapt --chains=2 --ess=60 --burnin=20 --maxsweeps=300 --seed=20 --stem=ne"
  "gl|varnow|--d=$data/seqconv/seq.txt --gl=$data/seqconv/seq.gl --varf --freqstart=data --N=gamma(2,100) --T=1 --mix --adapt --burnin=10 --reps=40 --seed=21 --stem=gl"
  "glnulls|varnow|--d=$data/seqconv/seq.txt --gl=$data/seqconv/seq.gl --varf --nulls --N=gamma(2,100) --T=2 --burnin=10 --reps=40 --seed=22 --stem=gln"
  "snp120varf|varnow|--d=$data/snp120.data --varf --N=gamma(2,100) --T=2 --mix --adapt --burnin=10 --reps=20 --seed=23 --stem=snp120"
  "snp120default|varnow|--d=$data/snp120.data --varf --N=gamma(2,100) --T=2 --burnin=5 --reps=15 --seed=24 --stem=snp120d"
  "snp120nulls|varnow|--d=$data/snp120.data --varf --nulls --N=gamma(2,100) --T=1 --mix --burnin=5 --reps=15 --seed=25 --stem=snp120n"
  "selfings|varnow|--d=$data/example.data --varf --N=gamma(2,100) --T=3 --mix --adapt --selfings --burnin=20 --reps=60 --seed=26 --stem=sf"
  "selfingsdefault|varnow|--d=$data/nulls.data --varf --nulls --selfings --N=gamma(2,100) --T=2 --burnin=10 --reps=40 --seed=27 --stem=sfd"
  "help|varnow|--help"
  "badopt|varnow|--d=$data/example.data --foo=1"
  "sim|varnow-sim|--s=0.7 --N=90 --T=4 --n=20 --loci=6 --seed=21 --out=s1"
  "simforward|varnow-sim|--forward --s=0.8 --N=100 --G=40 --n=20 --loci=5 --seed=22 --out=s2"
  "simnulls|varnow-sim|--s=0.2 --N=40 --T=2 --n=15 --loci=5 --nulls=0.1 --missing=0.02 --seed=23 --out=s3"
  "convert|varnow-convert|--out=ponds $data/ponds.gen"
)

# Summary cases run on the outputs of an earlier case.
summaries=(
  "summary-chains|chains|ch_c1 ch_c2 ch_c3 --tables=../summary-chains/ch"
  "summary-tsv|chains|ch_c1 ch_c2 ch_c3 --tsv --no-tables"
  "summary-nulls|nulls|nu_c1 nu_c2 --tables=../summary-nulls/nu"
  "summary-one|example|example --tables=../summary-one/ex"
  "summary-nullzero|nullzero|nz_c1 nz_c2 --tables=../summary-nullzero/nz"
  "summary-nullsdefault|nullzerodefault|nzd --tables=../summary-nullsdefault/nzd"
  "summary-selfings|selfingsdefault|sfd --tables=../summary-selfings/sfd"
)

normalise() {  # file: blanks the lines that differ between builds of the same code
  sed -i -E -e 's/\(compiled on [^)]*\)/(compiled)/' -e 's/^Time taken .*/Time taken/' \
    -e 's/[0-9.]+ CPU seconds/CPU seconds/g' -e 's/[0-9.]+ CPU s\b/CPU s/g' "$1"
}

runone() {  # bin dir, case dir, program, args...
  local bin=$1 dir=$2 prog=$3
  shift 3
  mkdir -p "$dir"
  (cd "$dir" && "$bin/$prog" "$@" >stdout 2>stderr; echo $? >status)
  find "$dir" -type f ! -name '*.png' | while read -r f; do normalise "$f"; done
}

selected() { [ -z "$only" ] || [[ ",$only," == *",$1,"* ]]; }

fail=0
report() {  # name, ref dir, cur dir
  if diff -r "$2" "$3" >"$tmp/$1.diff" 2>&1; then
    printf '%-16s identical\n' "$1"
  else
    printf '%-16s DIFFERENT (%s)\n' "$1" "$tmp/$1.diff"
    head -20 "$tmp/$1.diff" | sed 's/^/    /'
    fail=1
  fi
}

for c in "${cases[@]}"; do
  IFS='|' read -r name prog args <<<"$c"
  selected "$name" || continue
  read -r -a argv <<<"$args"
  runone "$ref" "$tmp/ref/$name" "$prog" "${argv[@]}"
  runone "$cur" "$tmp/cur/$name" "$prog" "${argv[@]}"
  report "$name" "$tmp/ref/$name" "$tmp/cur/$name"
done
for c in "${summaries[@]}"; do
  IFS='|' read -r name from args <<<"$c"
  selected "$name" || continue
  [ -d "$tmp/ref/$from" ] || continue
  read -r -a argv <<<"$args"
  for side in ref cur; do
    bin=$ref
    [ $side = cur ] && bin=$cur
    mkdir -p "$tmp/$side/$name"
    (cd "$tmp/$side/$from" && "$bin/varnow-summary" "${argv[@]}" >"../$name/stdout" \
      2>"../$name/stderr"; echo $? >"../$name/status")
    find "$tmp/$side/$name" -type f | while read -r f; do normalise "$f"; done
  done
  report "$name" "$tmp/ref/$name" "$tmp/cur/$name"
done
[ $keep -eq 1 ] && echo "kept $tmp"
exit $fail
