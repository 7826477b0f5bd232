# Sourced by the scripts that run Kivo with its real paths (the trial, the
# demonstration, the valgrind run, the bench, the package test) inside their
# own mount namespace. private_overlays [DIR...] puts a throw-away overlay over
# each DIR (by default /etc, /usr/sbin and /run, where root's run lock lives)
# and checks that every one is in place before anything runs. Over /usr/sbin
# the host's update tool, which belongs to a real driver and must not run for
# a simulated one, is removed from the private view.
private_overlays() {
  local layers dir name
  (($#)) || set -- /etc /usr/sbin /run
  layers=$(mktemp -d /tmp/kivo-private.XXXXXX)
  mount -t tmpfs -o size=512m,mode=0700 tmpfs "$layers"
  for dir in "$@"; do
    name=$(basename "$dir")
    mkdir "$layers/$name-upper" "$layers/$name-work"
    mount -t overlay overlay \
      -o "lowerdir=$dir,upperdir=$layers/$name-upper,workdir=$layers/$name-work" "$dir"
  done
  # The overlays keep their layers; the host's /tmp keeps no trace.
  umount -l "$layers"
  rmdir "$layers"
  for dir in "$@"; do
    if [[ $(stat -f -c %T "$dir") != overlayfs ]]; then
      echo "private_overlays: $dir is not a private overlay; nothing is run" >&2
      return 1
    fi
  done
  case " $* " in *" /usr/sbin "*) rm -f /usr/sbin/tx-update ;; esac
}
