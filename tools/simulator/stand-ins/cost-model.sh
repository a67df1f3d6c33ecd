# Cost model of the stand-ins, sourced by each of them with its tool name:
#   . "$TOOLS/cost-model.sh" NAME
# A benchmark that wants the costs of a real Windows PC writes ORVI_SIM_DIR/tools/costs, one
# "NAME SECONDS" line per tool (the start-up time that tool waits before it does anything) and
# optionally "download-bytes-per-second RATE" (the programmer's write speed over USB). With that file
# present every run also appends "NAME START END" (wall-clock seconds) to tools/costs.trace, so the
# benchmark can tell which runs overlapped. Without the file this does nothing.
# A model, not a measurement: the figures are the benchmark's to choose.

cost_download() { :; }  # bytes: the programmer's pause for writing them

if [[ -f "$TOOLS/costs" ]]; then
    COST_TOOL=$1
    COST_START=$EPOCHREALTIME
    COST_STARTUP=""
    COST_RATE=""
    while read -r cost_key cost_value _; do
        [[ "$cost_key" == "$COST_TOOL" ]] && COST_STARTUP=$cost_value
        [[ "$cost_key" == download-bytes-per-second ]] && COST_RATE=${cost_value%%.*}
    done < "$TOOLS/costs"
    trap 'printf "%s %s %s\n" "$COST_TOOL" "$COST_START" "$EPOCHREALTIME" >> "$TOOLS/costs.trace"' EXIT
    if [[ -n "$COST_STARTUP" && "$COST_STARTUP" != 0 ]]; then
        sleep "$COST_STARTUP"
    fi
    if [[ -n "$COST_RATE" && "$COST_RATE" != 0 ]]; then
        cost_download() {
            local ms=$(( $1 * 1000 / COST_RATE ))
            printf -v ms '%d.%03d' $((ms / 1000)) $((ms % 1000))
            sleep "$ms"
        }
    fi
fi
