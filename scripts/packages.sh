# Reads scripts/packages.txt for the scripts that source this file (POSIX sh and bash alike); they
# set packages_sh to this file's path first, since a sourced POSIX script cannot find its own.
#   packages_for WHO       the packages that WHO (run, test, fixtures or bench) needs
#   missing_packages WHO   those of them that are not installed
#   need_packages WHO      installs the missing ones when run as root; otherwise names them on
#                          standard error and returns 1
packages_list=$(dirname "$packages_sh")/packages.txt

packages_for() {
  awk -v who="$1" '{ sub(/#.*/, "") } NF { for (i = 2; i <= NF; i++) if ($i == who) { print $1; break } }' \
    "$packages_list"
}

missing_packages() {
  for p in $(packages_for "$1"); do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}

need_packages() {
  missing=$(missing_packages "$1" | tr '\n' ' ')
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" = 0 ]; then
    apt-get update -qq
    # shellcheck disable=SC2086  # one word per package
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null
  else
    echo "Please install: sudo apt-get install $missing" >&2
    return 1
  fi
}
