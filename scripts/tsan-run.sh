#!/usr/bin/env bash
# Runs the suite under ThreadSanitizer (build-tsan/, made by scripts/sanitize.sh).
# Debian's Qt is not instrumented: its mutexes are futex based, so every hand-off through Qt
# (a queued signal, QThread::wait, a QSignalSpy filled on another thread) looks unordered to
# the sanitizer. Tests whose threads are QThreads talking through Qt are therefore left out;
# the rest, where the threads and their locks are our own (the journal writer, the recovery
# tasks, the refresh's helper thread, the analysis worker), run here.
# scripts/tsan-suppressions.txt lists the Qt hand-offs those tests still pass through.
set -euo pipefail
cd "$(dirname "$0")/.."
QT_HANDOFF_TESTS='^(test_reader_link|test_serial_reader|test_ble_reader|test_ota_updater|test_widgets|test_calibration_fetch|test_main_window|test_actions|test_energy_window|test_reconnect_updates|test_navigation|test_run_viewer|test_program|test_publishing_window|test_mqtt_program|test_remote_view|test_watch_record_program)$'
export QT_QPA_PLATFORM=offscreen
# die_after_fork=0: tests that start a broker or a tool (QProcess) fork while our threads run;
# the child only execs, so the sanitizer's refusal to go on in such a child does not apply.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 die_after_fork=0 suppressions=$PWD/scripts/tsan-suppressions.txt"
ctest --test-dir build-tsan --output-on-failure -j2 --timeout 900 -E "$QT_HANDOFF_TESTS"
