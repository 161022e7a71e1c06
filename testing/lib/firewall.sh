# Servers the test client (root) may reach only through a jump host: an
# nftables table of this cluster's own refuses root's connections to them.
# A jump host opens its forwarded connection from the child that runs as the
# logged-in user, which passes.
# shellcheck shell=bash

readonly NFT_TABLE="veltra_test_cluster_$PORT_OFFSET"
readonly SSHD_BEHIND_FIREWALL="jump2 behind"

firewall_up() {
  local rules='' name
  for name in $SSHD_BEHIND_FIREWALL; do
    rules+="ip daddr $(sshd_host "$name") tcp dport $(sshd_port "$name") meta skuid 0 reject with tcp reset"$'\n'
  done
  # Declaring the table first makes the delete succeed when it is missing;
  # nft applies the file as one transaction.
  nft -f - <<EOF || fail "nft could not load table inet $NFT_TABLE"
table inet $NFT_TABLE
delete table inet $NFT_TABLE
table inet $NFT_TABLE {
  chain output {
    type filter hook output priority 0; policy accept;
    $rules
  }
}
EOF
}

firewall_down() {
  if firewall_present; then
    say "removing nftables table inet $NFT_TABLE"
    nft delete table inet "$NFT_TABLE"
  fi
}

firewall_present() { nft list table inet "$NFT_TABLE" >/dev/null 2>&1; }
