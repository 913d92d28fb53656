#pragma once
// A stand-in for tarvex-plan for the Test Plan suite: records its arguments
// (one run after another, separated by "--"), answers a dry run with the plan
// event (or, in "refused" mode, a refusal and status 2), and in a run prints
// the events of a three-step plan: a test with engine output, an operator
// step whose answer it records, and a step with an engine prompt whose reply
// it records. In "hang" mode it stays in the first step until SIGTERM, which
// it answers as the runner does: the step's error, a report, an end event.
// In "measure" mode the first step's measurements arrive as events (a scope's,
// one failed, and one of the measure hook) before the plan ends.
#include <QByteArray>

inline const QByteArray kFakePlan = R"SH(#!/bin/sh
dir=$(dirname "$0")
printf '%s\n' "$@" -- >> "$dir/args.txt"
mode=$(cat "$dir/mode")
results="$dir/results"
steps='[{"index":0,"name":"RX BER lane 0","kind":"test","command":["TarvexToolCLI","-Tt","RXBER","-Tl","0"]},{"index":1,"name":"Connect the BERT","kind":"operator","command":[]},{"index":2,"name":"Burst lane 1","kind":"test","command":["TarvexToolCLI","-Tt","BURST","--json","a b"]}]'
plan() { echo "{\"event\":\"plan\",\"name\":\"P\",\"dir\":\"$results\",\"steps\":$steps}"; }
end() {
  echo "<html></html>" > "$results/report.html"
  echo "{\"event\":\"end\",\"status\":1,\"passed\":$1,\"failed\":$2,\"not_run\":$3,\"complete\":$4,\"report\":\"$results/report.html\"}"
}
case " $* " in
*" --dry-run "*)
  if [ "$mode" = refused ]; then
    echo 'plan.toml:7:1: unknown key "limts" in step "RX BER lane {lane}"' >&2
    exit 2
  fi
  plan
  exit 0;;
esac
mkdir -p "$results"
plan
echo '{"event":"step_start","index":0,"name":"RX BER lane 0"}'
echo '{"event":"output","index":0,"source":"engine","line":"ERRCTR:0"}'
echo 'not an event line'
if [ "$mode" = measure ]; then
  echo '{"event":"measurement","index":0,"name":"eye_height","value":182.5,"unit":"mV","min":100,"max":null,"preset":1,"lane":0,"instrument":"scope","verdict":"pass","reason":null}'
  echo '{"event":"measurement","index":0,"name":"jitter","value":45,"unit":"ps","min":null,"max":40,"preset":2,"lane":0,"instrument":"scope","verdict":"fail","reason":"45 > max 40"}'
  echo '{"event":"measurement","index":0,"name":"eye_width","value":0.5,"unit":"UI","min":0.3,"max":0.7,"preset":2,"lane":null,"instrument":null,"verdict":"pass","reason":null}'
  echo '{"event":"step_end","index":0,"verdict":"fail","elapsed_s":1,"remaining_s":0}'
  end 0 1 2 false
  exit 1
fi
if [ "$mode" = hang ]; then
  trap 'echo "{\"event\":\"step_end\",\"index\":0,\"verdict\":\"error\"}"; end 0 1 2 false; exit 1' TERM
  while :; do sleep 0.05; done
fi
echo '{"event":"step_end","index":0,"verdict":"pass","elapsed_s":1.5,"remaining_s":3}'
echo '{"event":"step_start","index":1,"name":"Connect the BERT"}'
echo '{"event":"operator","index":1,"text":"Connect the BERT to lane 1 <b>now</b>"}'
read answer
printf '%s' "$answer" > "$dir/operator-answer.txt"
if [ "$answer" != continue ]; then
  echo '{"event":"step_end","index":1,"verdict":"skipped"}'
  end 1 0 2 false
  exit 1
fi
echo '{"event":"step_end","index":1,"verdict":"pass"}'
echo '{"event":"step_start","index":2,"name":"Burst lane 1"}'
echo '{"event":"prompt","index":2,"text":"Type READ or END"}'
read reply
printf '%s' "$reply" > "$dir/prompt-reply.txt"
echo '{"event":"output","index":2,"source":"measure","line":"eye_height 120"}'
echo '{"event":"step_end","index":2,"verdict":"fail","elapsed_s":2,"remaining_s":0}'
end 2 1 0 true
exit 1
)SH";
