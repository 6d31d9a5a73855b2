#!/usr/bin/env bash
# Times the release build's render tool on inputs of 1, 10 and 60 minutes (LENGTHS, in minutes;
# a sine that swells and falls, 48 kHz mono, 16-bit): --all with one worker and with one per
# core on the shortest, --all and --video on every length. The cases take turns in each of
# ROUNDS rounds (3 by default), so that what the machine does meanwhile falls on all of them;
# each figure is the median of the rounds, with their spread. Then one more --video of the
# longest input says what share of its CPU time the ffmpeg runs took. Prints figures, asserts
# nothing.
# SECONDS_PER_LENGTH (60 by default, a multiple of 10) makes the unit of LENGTHS shorter, for
# a quick run that only proves the script works.
#     render-speed.sh <quarvelstrom-render>
set -euo pipefail
tool=$(realpath "$1")
rounds=${ROUNDS:-3}
read -r -a lengths <<< "${LENGTHS:-1 10 60}"
unit=${SECONDS_PER_LENGTH:-60}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quarvelstrom-render-speed.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
cd "$scratch"

for minutes in "${lengths[@]}"; do
    /usr/bin/python3 - "$minutes" "$unit" << 'PYTHON'
import array, math, sys, wave
minutes, unit = int(sys.argv[1]), int(sys.argv[2])
rate = 48000
block = array.array("h", (round(12000 * math.sin(2 * math.pi * 110 * n / rate) * (0.55 + 0.45 * math.sin(2 * math.pi * 0.1 * n / rate)))
                          for n in range(rate * 10)))
with wave.open(f"input-{minutes}.wav", "wb") as out:
    out.setnchannels(1)
    out.setsampwidth(2)
    out.setframerate(rate)
    for _ in range(minutes * unit // 10):
        out.writeframes(block.tobytes())
PYTHON
done

shortest=${lengths[0]}
cases=("all-one-worker:$shortest" "all-side-by-side:$shortest")
for minutes in "${lengths[@]}"; do
    cases+=("all:$minutes" "video:$minutes")
done

declare -A wall cpu
for ((round = 1; round <= rounds; ++round)); do
    for entry in "${cases[@]}"; do
        kind=${entry%%:*} minutes=${entry##*:}
        rm -rf out out.mp4
        case "$kind" in
            all-one-worker) arguments=(--all -o out --jobs 1) ;;
            all)            arguments=(--all -o out) ;;
            video)          arguments=(--video out.mp4) ;;
        esac
        if [[ $kind == all-side-by-side ]]; then
            # The machine's own ceiling: as many one-worker runs as cores, each on its own.
            /usr/bin/time -f "%e %P" -o timing bash -c 'mkdir out; status=0; pids=()
                for ((i = 1; i <= $(nproc); ++i)); do
                    "$1" "$2" --all -o "out/$i" --jobs 1 > /dev/null & pids+=($!)
                done
                for pid in "${pids[@]}"; do wait "$pid" || status=1; done
                exit $status' - "$tool" "input-$minutes.wav"
        else
            /usr/bin/time -f "%e %P" -o timing "$tool" "input-$minutes.wav" "${arguments[@]}" > /dev/null
        fi
        read -r seconds share < timing
        wall[$entry]+="$seconds " cpu[$entry]+="${share%\%} "
    done
done

# The median and the spread (lowest to highest) of a list of numbers.
summarise()
{
    tr ' ' '\n' <<< "$1" | grep . | sort -g | awk '{ v[NR] = $1 } END {
        m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%s %s %s\n", m, v[1], v[NR] }'
}

echo "Render tool, $(nproc) cores, $rounds interleaved rounds: median (lowest to highest)"
for entry in "${cases[@]}"; do
    kind=${entry%%:*} minutes=${entry##*:}
    read -r median low high < <(summarise "${wall[$entry]}")
    read -r share _ _ < <(summarise "${cpu[$entry]}")
    ticks=$((minutes * unit * 1000 / 33))
    printf '  %-17s %5d s  %8.2f s (%.2f to %.2f)  %.3f ms per tick  CPU %s%%\n' \
        "$kind" $((minutes * unit)) "$median" "$low" "$high" "$(awk "BEGIN { print $median * 1000 / $ticks }")" "$share"
done

# The workers' speed-up: per round, one worker's time over one per core's.
ratios=""
one=(${wall[all-one-worker:$shortest]}) many=(${wall[all:$shortest]})
for ((i = 0; i < rounds; ++i)); do
    ratios+="$(awk "BEGIN { print ${one[$i]} / ${many[$i]} }") "
done
read -r median low high < <(summarise "$ratios")
echo "  --all, one worker per core against one: ${median}x (${low}x to ${high}x)"

# What the machine itself gives: as many separate one-worker runs as cores, against one.
ratios=""
side=(${wall[all-side-by-side:$shortest]})
for ((i = 0; i < rounds; ++i)); do
    ratios+="$(awk "BEGIN { print $(nproc) * ${one[$i]} / ${side[$i]} }") "
done
read -r median low high < <(summarise "$ratios")
echo "  $(nproc) separate one-worker runs at once against one, the machine's ceiling: ${median}x (${low}x to ${high}x)"

# The encoders' share of a film's CPU time: every ffmpeg the tool starts is timed on its own,
# through a program of that name ahead of the real one on the PATH.
real_ffmpeg=$(command -v ffmpeg)
mkdir wrapper
printf '#!/bin/sh\nexec /usr/bin/time -a -o %q -f "%%U %%S" %q "$@"\n' "$scratch/encoders" "$real_ffmpeg" > wrapper/ffmpeg
chmod +x wrapper/ffmpeg
longest=${lengths[-1]}
rm -rf out.mp4
PATH="$scratch/wrapper:$PATH" /usr/bin/time -f "%U %S" -o timing "$tool" "input-$longest.wav" --video out.mp4 > /dev/null
read -r user system < timing
awk -v user="$user" -v sys="$system" -v seconds=$((longest * unit)) '
    { encoders += $1 + $2; ++runs }
    END {
        if (runs == 0) { print "no ffmpeg run was timed" > "/dev/stderr"; exit 1 }
        total = user + sys
        printf "  --video %d s: %d ffmpeg runs took %.1f s of the %.1f s of CPU time (%.0f%%)\n", seconds, runs, encoders, total, 100 * encoders / total
    }' encoders
