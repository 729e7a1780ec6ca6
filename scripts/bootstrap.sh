#!/usr/bin/env bash
# Idempotent set-up: Debian build packages, the .venv, and the project's Python dependencies with
# the extra named by KZ_EXTRAS: "test" (the default, for make test and the factory) or "qiskit"
# (what make demo needs: no GoogleTest, no PyTorch or Ray).
set -euo pipefail
cd "$(dirname "$0")/.."

extras=${KZ_EXTRAS:-test}
apt_packages=(nlohmann-json3-dev python3-dev)
if [ "$extras" = test ]; then apt_packages+=(libgtest-dev); fi
missing=()
for p in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

PYTHON=${PYTHON:-python3.11}
command -v "$PYTHON" >/dev/null || PYTHON=python3
if [ ! -x .venv/bin/python ]; then
  echo "bootstrap: creating .venv with $PYTHON"
  "$PYTHON" -m venv .venv
fi
stamp=.venv/.deps-stamp
want="$(sha256sum pyproject.toml | cut -d' ' -f1) $extras"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  echo "bootstrap: installing the build tools and the Python dependencies with the [$extras] extra into .venv"
  .venv/bin/pip install -q --upgrade pip
  .venv/bin/pip install -q "scikit-build-core>=0.10" "cmake>=3.26" ninja
  KZ_EXTRAS=$extras .venv/bin/python - <<'PY' > .venv/.deps.txt
import os
import tomllib
p = tomllib.load(open("pyproject.toml", "rb"))["project"]
print("\n".join(p["dependencies"] + p["optional-dependencies"][os.environ["KZ_EXTRAS"]]))
PY
  .venv/bin/pip install -q -r .venv/.deps.txt
  echo "$want" > "$stamp"
fi
