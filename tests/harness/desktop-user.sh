#!/bin/bash
# A desktop user, not root, calibrates a board. Inside the sandbox, with a private copy of /etc and
# an empty install folder:
#   1. a throw-away account is made;
#   2. the build is installed as the run command installs it (scripts/install.sh, as root): the
#      programs, the udev rule (and udev told to reload, with a stand-in udevadm as udevd would
#      run), the configuration folder handed to the user; a staged install touches nothing;
#   3. as that user, the calibration test runs the installed service against an emulated GA board
#      and QVOrient calibrates nine targets;
#   4. the installed configuration file holds the new points.
# The rule itself needs a running udevd to act; there is none here (the emulated board's node
# belongs to the user who made it).
#
#   desktop-user.sh BUILD_DIR CALIBRATION_TEST UMOCKDEV_WRAPPER      (exit 77: skipped)
set -euo pipefail
build=$1 calibration=$2 wrapper=$3
src=$(cd "$(dirname "$0")/../.." && pwd)
skip() {
    echo "skipped: $*"
    exit 77
}
[ "${QV_SANDBOX:-}" = 1 ] || skip "needs the sandbox"
read -r _ outside count </proc/self/uid_map
[ "$outside $count" = "0 4294967295" ] || skip "needs root (a second user id), not a user namespace"
command -v useradd >/dev/null || skip "no useradd"
install_dir=$(sed -n 's/^QV_INSTALL_DIR:PATH=//p' "$build/CMakeCache.txt")
user=qvdesk
fail() {
    echo "FAILED: $*"
    exit 1
}

work=$(mktemp -d /tmp/desktop-user.XXXXXX)
chmod 755 "$work"

# 1. The account, in a private copy of /etc.
cp -a /etc "$work/etc"
mount --bind "$work/etc" /etc
useradd -M -d "/tmp/$user-home" -s /bin/sh -U "$user"
mkdir -m 700 "/tmp/$user-home"
chown "$user:$user" "/tmp/$user-home"
echo "account: $(id "$user")"

# 2. The install, into an empty install folder; udev answers as when it runs.
mount -t tmpfs -o mode=0755 tmpfs "$install_dir"
mkdir -p "$work/bin"
cat >"$work/bin/udevadm" <<EOF
#!/bin/sh
echo "\$*" >>"$work/udevadm.log"
EOF
chmod 755 "$work/bin/udevadm"
touch "$work/udevadm.log"
PATH="$work/bin:$PATH" DESTDIR="$work/stage" cmake --install "$build" >/dev/null
[ -s "$work/udevadm.log" ] && fail "the staged install ran udevadm: $(cat "$work/udevadm.log")"
[ -f "$work/stage/etc/udev/rules.d/70-kestrum-gamo.rules" ] || fail "no rule in the staged tree"
PATH="$work/bin:$PATH" "$src/scripts/install.sh" "$build" "$user"
rule=/etc/udev/rules.d/70-kestrum-gamo.rules
cmp -s "$rule" "$src/udev/70-kestrum-gamo.rules" || fail "the rule is not installed at $rule"
grep -q '^SUBSYSTEM=="hidraw", ATTRS{idVendor}=="1314", ATTRS{idProduct}=="1000", TAG+="uaccess"$' "$rule" ||
    fail "the rule does not give the HID board to the seat's user"
grep -qx "control --ping --timeout=5" "$work/udevadm.log" || fail "udev was not asked whether it runs"
grep -qx "control --reload-rules" "$work/udevadm.log" || fail "udev did not reload its rules"
grep -qx "trigger --action=change --subsystem-match=hidraw" "$work/udevadm.log" ||
    fail "the rule was not applied to plugged-in boards"
config="$install_dir/Config/config.xml"
[ "$(stat -c %U "$install_dir/Config" "$config" | sort -u)" = "$user" ] || fail "Config/ is not the user's"
[ "$(stat -c %U "$install_dir/QVBoardSVD")" = root ] || fail "the programs are not root's"
echo "installed into $install_dir; $rule in place; Config/ belongs to $user"

# 3. The calibration, as the user. The test program and the sanitizers' lists are copied where
# the user can read them (a build folder may be private).
cp "$calibration" "$work/calibration"
cp "$src"/tests/harness/*.supp "$work/"
chmod a+r "$work"/*.supp
export LSAN_OPTIONS=${LSAN_OPTIONS//$src\/tests\/harness/$work}
export TSAN_OPTIONS=${TSAN_OPTIONS//$src\/tests\/harness/$work}
# The X server's socket folder, as a system makes it.
mkdir -p -m 1777 /tmp/.X11-unix
cd "/tmp/$user-home"
setpriv --reuid="$user" --regid="$user" --init-groups \
    env HOME="/tmp/$user-home" USER="$user" LOGNAME="$user" \
    "$wrapper" "$work/calibration" --gtest_filter='*NineTargetsCalibrateAnEmulatedGaBoard*' ||
    fail "the calibration as $user"

# 4. The file holds the new points (the test touched the board at these points).
grep -q 'dotNum="9"' "$config" || fail "no nine-point calibration in $config"
for p in '(500.000000,400.000000)' '(1700.000000,1700.000000)' '(2900.000000,3000.000000)'; do
    grep -qF "$p" "$config" || fail "$p is not in $config"
done
[ "$(stat -c %U "$config")" = "$user" ] || fail "the file changed hands"
echo "PASSED: $user installed, calibrated, and $config holds the nine new points"
