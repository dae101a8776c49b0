#!/usr/bin/env bash
# The readings in a real Prometheus: node_exporter's textfile collector reads
# what korvex-cli --textfile writes, Prometheus scrapes it every second, and
# every sample it returns must be the JSON readout's text before rounding.
# Everything listens on 127.0.0.1 only, and every process started here ends
# with the script, on success and on failure.
#
# Usage: run_prometheus.sh KORVEX_CLI DATA_DIR
# No -e: a failed check is counted and reported, the run goes on to the end.
set -uo pipefail
cli=$1
data=$2
for tool in prometheus prometheus-node-exporter promtool curl jq; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool here (Debian packages prometheus, prometheus-node-exporter, curl, jq)"; exit 77; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 1" TERM INT HUP  # ctest's timeout: still through cleanup
mkdir -p "$work/textfile" "$work/locks" "$work/tsdb"

source "$(dirname "$0")/../check.sh"

source "$(dirname "$0")/../free_port.sh"
timed_out() { check "$*" 1 "its event never came"; }
source "$(dirname "$0")/../wait.sh"
# serve NAME COMMAND...: starts a server, its listen address last, on a free
# port until it listens there; sets `port` and records the process.
listening_or_ended() { curl -sf "http://127.0.0.1:$1/metrics" -o /dev/null 2>/dev/null || ended "$2"; }
serve() {
  local name=$1; shift
  for _ in 1 2 3 4 5; do
    port=$(free_port)
    "$@" "127.0.0.1:$port" > "$work/$name.log" 2>&1 &
    local pid=$!
    pids+=("$pid")
    # Listening, or ended (its port was taken meanwhile: another port).
    wait_for "$wait_bound" "$name to listen on 127.0.0.1:$port" listening_or_ended "$port" "$pid" &&
      ! ended "$pid" && return 0
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  echo "cannot start $name: $(tail -n 3 "$work/$name.log")" >&2
  return 1
}

serve node-exporter prometheus-node-exporter --collector.disable-defaults --collector.textfile \
  --collector.textfile.directory="$work/textfile" --web.listen-address || exit 1
exporter=$port
cat > "$work/prometheus.yml" <<YML
global:
  scrape_interval: 1s
  evaluation_interval: 1s
scrape_configs:
  - job_name: korvex
    static_configs:
      - targets: ["127.0.0.1:$exporter"]
YML
serve prometheus prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/tsdb" \
  --web.listen-address || exit 1
prom=$port
echo "node_exporter on 127.0.0.1:$exporter, Prometheus on 127.0.0.1:$prom"

# query EXPR: the result vector as "labels value" lines
query() { curl -sf --get "http://127.0.0.1:$prom/api/v1/query" --data-urlencode "query=$1" | jq -r '.data.result[] | "\(.metric.sensor // "") \(.value[1])"'; }
# await EXPR COUNT: until the query returns COUNT series
series() { [ "$(query "$1" | grep -c . || true)" = "$2" ]; }
await() { wait_for "$wait_bound" "$2 series of $1" series "$1" "$2"; }

textfile=$work/textfile/korvex.prom
"$cli" --simulate=ich2-still --lock-dir="$work/locks" --watch --interval=500 --quiet --textfile="$textfile" &
pids+=($!)
await 'korvex_voltage_volts' 9; check "Prometheus has the nine voltages" $? "$(query korvex_voltage_volts | tr '\n' '|')"
await 'korvex_temperature_celsius' 5; check "...the five temperatures" $? "$(query korvex_temperature_celsius | tr '\n' '|')"
await 'korvex_fan_rpm' 3; check "...and the three fans" $? "$(query korvex_fan_rpm | tr '\n' '|')"
# The chip's limits and alarms, in the shape of node_exporter's hwmon series.
await 'korvex_voltage_min_volts' 9; check "each voltage's lower limit" $? "$(query korvex_voltage_min_volts | tr '\n' '|')"
await 'korvex_temperature_max_celsius' 3; check "Temp 01..03's over-temperature limits" $? "$(query korvex_temperature_max_celsius | tr '\n' '|')"
await 'korvex_fan_alarm == 0' 3; check "three fans, none in alarm" $? "$(query korvex_fan_alarm | tr '\n' '|')"

# Every sample against the text of the same field, to within its rounding.
json=$("$cli" --simulate=ich2-still --lock-dir="$work/locks" --json)
for metric in korvex_voltage_volts korvex_temperature_celsius korvex_fan_rpm; do
  while read -r sensor value; do
    text=$(jq -r ".packet.$sensor" <<<"$json")
    number=${text%%°C}
    decimals=0
    if [[ "$number" == *.* ]]; then fraction=${number#*.}; decimals=${#fraction}; fi
    awk -v v="$value" -v t="$number" -v d="$decimals" 'BEGIN { h = 0.5 * 10 ^ -d + 1e-9; exit !(v - t <= h && t - v <= h) }'
    check "$metric{sensor=\"$sensor\"} $value is the text \"$text\"" $? "to within half of its last digit"
  done < <(query "$metric")
done

for metric in korvex_readout_success korvex_readout_duration_seconds korvex_readout_timestamp_seconds; do
  [ "$(query "$metric" | grep -c . || true)" = 1 ]; check "$metric has one sample" $? "$(query "$metric")"
done
[ "$(query korvex_readout_success | awk '{print $NF}')" = 1 ]; check "the readout succeeded" $? "$(query korvex_readout_success)"
info=$(curl -sf --get "http://127.0.0.1:$prom/api/v1/query" --data-urlencode 'query=korvex_controller_info' | jq -c '.data.result[0].metric')
[ "$(jq -r '.device + " " + .vendor_id + " " + .device_id + " " + .smbus' <<<"$info")" = "82801BA/ICH2 0x8086 0x2443 0xE800" ]
check "the controller's identity" $? "$info"
info=$(curl -sf --get "http://127.0.0.1:$prom/api/v1/query" --data-urlencode 'query=korvex_chip_info' | jq -c '.data.result[0].metric')
[ "$(jq -r '.vendor + " " + .chip + " " + .vendor_id + " " + .chip_id' <<<"$info")" = "Winbond W83782d 0x5CA3 0x30" ]
check "the chip's identity" $? "$info"
await 'korvex_faults_total' 4; check "a counter for each kind of fault" $? "$(query korvex_faults_total)"
echo "figure: the metrics as Prometheus returned them: $(curl -sf "http://127.0.0.1:$prom/api/v1/label/__name__/values" | jq -r '[.data[] | select(startswith("korvex_"))] | join(" ")')"

promtool check metrics < "$textfile" > "$work/promtool.txt" 2>&1; check "promtool check metrics passes the file" $? "$(cat "$work/promtool.txt")"
promtool check rules "$data/korvex-alerts.yml" > "$work/rules.txt" 2>&1; check "promtool check rules passes the alert rules" $? "$(cat "$work/rules.txt")"
# The rules against the nodes a fleet meets: healthy, a writer that stopped,
# a service that ended at its start, a fan standing still, a bus fault.
(cd "$(dirname "$0")" && promtool test rules korvex-alerts.test.yml) > "$work/rule-tests.txt" 2>&1
check "promtool test rules: the alerts fire for the nodes they are for, and only those" $? "$(tr '\n' '|' < "$work/rule-tests.txt")"
mode=$(stat -c %a "$textfile"); [ "$mode" = 644 ]; check "the file is mode 0644" $? "$mode"

# A fan whose count is 0 shows "n.p.": it has no series, not a 0.
kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true; unset 'pids[-1]'
cat > "$work/nofan.json" <<'JSON'
{"pci": [{"bus": 0, "device": 31, "function": 3, "config": {"0x00": "0x24438086", "0x08": "0x0C050002", "0x20": "0x0000E801"}}],
 "smbus": {"base": "0xE800", "devices": [{"address": "0x2D", "model": "W83782D", "banks": {"0": {"0x28": 0}}}]}}
JSON
[ "$("$cli" --simulate="$work/nofan.json" --lock-dir="$work/locks" --json | jq -r .packet.Fan1)" = n.p. ]
check "the scenario's Fan 1 shows n.p." $? ""
"$cli" --simulate="$work/nofan.json" --lock-dir="$work/locks" --watch --interval=500 --quiet --textfile="$textfile" &
pids+=($!)
await 'korvex_fan_rpm' 2; check "with Fan 1 at n.p. two fan series are left" $? "$(query korvex_fan_rpm | tr '\n' '|')"
[ -z "$(query 'korvex_fan_rpm{sensor="Fan1"}')" ]; check "...and Fan 1 has none" $? "$(query 'korvex_fan_rpm{sensor="Fan1"}')"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
