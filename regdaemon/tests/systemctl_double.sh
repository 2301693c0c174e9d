#!/bin/sh
# A stand-in of systemctl for the tests of ORQTCP2's service commands. Each call is appended to
# $SYSTEMCTL_DOUBLE/calls; the answers come from files in that folder:
#   offline     the machine has no service manager: is-system-running says "offline", the rest fail
#   loaded      the unit the manager knows (daemon-reload copies the unit folder's file here)
#   active      the unit runs (stop removes it)
#   enabled     the unit starts at boot (enable makes it, disable removes it)
#   fail-VERB   VERB fails with the exit status the file holds
d="$SYSTEMCTL_DOUBLE"
echo "$*" >> "$d/calls"
verb=
for a in "$@"; do
  case "$a" in
    -*) ;;
    *) verb=$a; break ;;
  esac
done
if [ -f "$d/fail-$verb" ]; then
  echo "systemctl double: $verb fails" >&2
  exit "$(cat "$d/fail-$verb")"
fi
if [ -f "$d/offline" ]; then
  if [ "$verb" = is-system-running ]; then echo offline; exit 1; fi
  echo "System has not been booted with systemd as init system (PID 1). Can't operate." >&2
  exit 1
fi
unit="$ORQTCP2_UNIT_DIR/orqtcp2.service"
case "$verb" in
  is-system-running) echo running ;;
  daemon-reload)
    if [ -f "$unit" ]; then cp "$unit" "$d/loaded"; else rm -f "$d/loaded"; fi ;;
  show)
    if [ -f "$d/loaded" ]; then
      echo LoadState=loaded
      echo "FragmentPath=$unit"
    else
      echo LoadState=not-found
      echo FragmentPath=
    fi
    if [ -f "$d/active" ]; then echo ActiveState=active; else echo ActiveState=inactive; fi ;;
  enable)
    if [ ! -f "$d/loaded" ]; then echo "Unit file orqtcp2.service does not exist." >&2; exit 1; fi
    : > "$d/enabled" ;;
  disable) rm -f "$d/enabled" ;;
  stop) rm -f "$d/active" ;;
  *) echo "systemctl double: unknown verb $verb" >&2; exit 1 ;;
esac
exit 0
