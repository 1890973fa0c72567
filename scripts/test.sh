#!/usr/bin/env bash
# Installs what is missing, builds with assertions on and runs the whole test suite; then builds
# everything for Windows and runs the suite again under Wine, with the installer tried there;
# then checks that a multi-config build works and that the Debian package installs and starts.
set -euo pipefail
cd "$(dirname "$0")/.."
# What only the tests need, beside what building needs (scripts/setup.sh): clang and the
# sanitizers' runtimes for the fuzzers, MinGW-w64, Wine and NSIS for Windows, a virtual display,
# the Debian packaging tools, the test certificates' maker, and a session bus with a Secret
# Service to keep the secrets in for real.
test_packages=(
    clang libclang-rt-14-dev openssl
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix ninja-build
    wine wine64 fonts-wine nsis xvfb xauth x11-utils fonts-dejavu-core
    dpkg-dev desktop-file-utils
    dbus gnome-keyring
)
scripts/install-packages.sh "${test_packages[@]}"
# The fuzzers are built apart, with clang and the sanitizers, and run as tests of the suite.
scripts/setup.sh build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DQUANDLE_FUZZ=ON -DQUANDLE_BUILD_TESTS=OFF
scripts/setup.sh build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUANDLE_ASSERTS=ON \
    -DQUANDLE_FUZZ_DIR="$PWD/build-fuzz/fuzz"
(cd build-test && ctest --output-on-failure)
# The system's credential store for real, once: a session bus of its own, with GNOME Keyring's
# Secret Service, whose login keyring is made (in a throw-away folder) and unlocked with the
# password on standard input, a bare line (with nothing at all it makes none); both end with the
# session.
keyrings=$(mktemp -d)
(cd build-test/tests && XDG_DATA_HOME="$keyrings" QT_QPA_PLATFORM=offscreen dbus-run-session -- \
    sh -c 'printf "\n" | gnome-keyring-daemon --unlock --components=secrets > /dev/null &&
        QUANDLE_TEST_SECRET_SERVICE=1 ./tst_secretstore') || { rm -rf "$keyrings"; exit 1; }
rm -rf "$keyrings"
scripts/test-windows.sh build-windows
scripts/check-multiconfig.sh
scripts/check-package.sh build-test
