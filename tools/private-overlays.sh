# Sourced by the trial and the demonstration inside their own mount namespace:
# throw-away overlays over /etc and /usr/sbin, and no update tool of the host's,
# which belongs to a real driver and must not run for a simulated one.
private_overlays() {
  local layers dir name
  layers=$(mktemp -d /tmp/kivo-private.XXXXXX)
  mount -t tmpfs -o size=64m,mode=0700 tmpfs "$layers"
  for dir in /etc /usr/sbin; do
    name=$(basename "$dir")
    mkdir "$layers/$name-upper" "$layers/$name-work"
    mount -t overlay overlay \
      -o "lowerdir=$dir,upperdir=$layers/$name-upper,workdir=$layers/$name-work" "$dir"
  done
  # The overlays keep their layers; the host's /tmp keeps no trace.
  umount -l "$layers"
  rmdir "$layers"
  rm -f /usr/sbin/tx-update
}
