#!/usr/bin/env bash
# Films inputs of 1 and 10 minutes (LENGTHS, in minutes; a stereo sweep with tremolo and bursts,
# 48 kHz, 16-bit) with the render tool's --video, and, beside it, with the command people use
# today to film their audio: FFmpeg's showwaves filter at 400 x 300, H.264 and AAC. The two take
# turns in each of ROUNDS rounds (3 by default). For each: the wall time, the CPU time of the
# command and everything it started, the peak of the summed proportional set size (PSS) of all
# its processes, sampled every 100 ms, and the film's size; each the median of the rounds, with
# their spread. CPUS (a taskset list, 0,1 say) runs the films on those CPUs alone, and the
# sampling beside them, off those CPUs. Prints figures, asserts nothing.
# SECONDS_PER_LENGTH (60 by default) makes the unit of LENGTHS shorter, for a quick run that
# only proves the script works.
#     film-beside-ffmpeg.sh <quarvelstrom-render>
set -euo pipefail
tool=$(realpath "$1")
rounds=${ROUNDS:-3}
read -r -a lengths <<< "${LENGTHS:-1 10}"
unit=${SECONDS_PER_LENGTH:-60}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quarvelstrom-film-beside.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
cd "$scratch"

for minutes in "${lengths[@]}"; do
    ffmpeg -hide_banner -loglevel error -f lavfi -i "aevalsrc=exprs='0.5*(0.6+0.4*sin(2*t))*sin(2*PI*(200+80*sin(t/3))*t)+0.2*sin(2*PI*1234*t)*gt(mod(t\,4)\,2)|0.4*sin(2*PI*330*t)*(0.5+0.5*sin(t))':s=48000:d=$((minutes * unit))" \
        -c:a pcm_s16le "input-$minutes.wav"
done

# The process and all it started, as they are now.
descendants()
{
    local child
    echo "$1"
    for child in $(cat "/proc/$1/task/"*/children 2> /dev/null); do
        descendants "$child"
    done
}

# Runs a command: "wall-seconds cpu-seconds peak-PSS-MB", the CPU time of all it started too.
measure()
{
    /usr/bin/time -f "%e %U %S" -o timing ${CPUS:+taskset -c "$CPUS"} "$@" > /dev/null 2> errors &
    local top=$! peak=0 sum pid pss
    while kill -0 "$top" 2> /dev/null; do
        sum=0
        for pid in $(descendants "$top"); do
            pss=$(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup" 2> /dev/null || true)
            sum=$((sum + ${pss:-0}))
        done
        ((sum > peak)) && peak=$sum
        sleep 0.1
    done
    wait "$top" || { cat errors >&2; echo "film-beside-ffmpeg: $* failed" >&2; exit 1; }
    read -r seconds user system < timing
    echo "$seconds $(awk "BEGIN { print $user + $system }") $((peak / 1024))"
}

# The median and the spread (lowest to highest) of a list of numbers.
summarise()
{
    tr ' ' '\n' <<< "$1" | grep . | sort -g | awk '{ v[NR] = $1 } END {
        m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%s (%s to %s)\n", m, v[1], v[NR] }'
}

declare -A wall cpu pss size
for ((round = 1; round <= rounds; ++round)); do
    for minutes in "${lengths[@]}"; do
        for who in tool showwaves; do
            rm -f film.mp4
            if [[ $who == tool ]]; then
                command=("$tool" "input-$minutes.wav" --video film.mp4)
            else
                command=(ffmpeg -nostdin -i "input-$minutes.wav" -filter_complex
                         "[0:a]showwaves=s=400x300:mode=line:rate=30,format=yuv420p[v]" -map "[v]" -map 0:a
                         -c:v libx264 -preset veryfast -c:a aac film.mp4)
            fi
            read -r w c p < <(measure "${command[@]}")
            key="$who:$minutes"
            wall[$key]+="$w " cpu[$key]+="$c " pss[$key]+="$p " size[$key]+="$(stat -c %s film.mp4) "
        done
    done
done

echo "Films of 400 x 300, on $(${CPUS:+taskset -c "$CPUS"} nproc) CPUs, $rounds interleaved rounds: median (lowest to highest)"
for minutes in "${lengths[@]}"; do
    for who in tool showwaves; do
        key="$who:$minutes"
        megabytes=""
        for bytes in ${size[$key]}; do megabytes+="$(awk "BEGIN { printf \"%.1f\", $bytes / 1e6 }") "; done
        printf '  %-9s %4d s: wall %s s, CPU %s s, summed PSS %s MB, file %s MB\n' "$who" $((minutes * unit)) \
            "$(summarise "${wall[$key]}")" "$(summarise "${cpu[$key]}")" "$(summarise "${pss[$key]}")" "$(summarise "$megabytes")"
    done
done
