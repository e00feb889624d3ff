#!/usr/bin/env bash
# Prints the naming configuration of .clang-tidy with the names in scripts/given_names.txt
# accepted as they are (for clang-tidy --config).
set -euo pipefail
cd "$(dirname "$0")/.."
given=$(grep -v '^#' scripts/given_names.txt | paste -sd'|')
python3 - "$given" <<'PY'
import sys, re
given = sys.argv[1]
text = open('.clang-tidy').read()
for kind in ('PrivateMember', 'ProtectedMember', 'Method', 'Function'):
    key = f'readability-identifier-naming.{kind}IgnoredRegexp'
    pattern = f"^(_[a-z0-9_]+|{given}|LLVMFuzzerTestOneInput|qHash|BM_[A-Za-z0-9_]+)$"
    if key in text:
        text = re.sub(r"\{ key: " + re.escape(key) + r", value: '[^']*' \}", "{ key: %s, value: '%s' }" % (key, pattern), text)
    else:
        text = text.replace('CheckOptions:\n', "CheckOptions:\n  - { key: %s, value: '%s' }\n" % (key, pattern), 1)
print(text)
PY
