#!/usr/bin/env bash
# Installs, on Debian 12 as root, every package Hongyan needs to build, test and run.
# Does nothing, quickly, when all of them are present.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config
  # the style check of the tests, and the linter
  clang-format clang-tidy
  # the function-length check
  universal-ctags
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # the real SMTP server of the integration tests and of the run command's local outbox
  python3 python3-aiosmtpd
  # the window
  qt6-base-dev libgl-dev fonts-wqy-microhei
  # the window's standard dialogs and buttons in Chinese (Qt's own translations)
  qt6-translations-l10n
  # the benchmark's peer
  curl
  # TLS: the library, the system's trusted authorities, and the openssl command that makes the
  # tests' certificates
  libssl-dev ca-certificates openssl
  # the round-trip benchmark's peer (a pipelining SMTP client)
  msmtp
  # internationalised domain names (IDNA) in the envelope
  libidn2-dev
  # the fuzz targets (libFuzzer comes with clang's runtime)
  clang libclang-rt-14-dev
  # the sendmail-mode tests: git send-email (Mail::Address comes from libmailtools-perl) and neomutt
  # as callers of hongyan-send
  git git-email libmailtools-perl neomutt
  # make package (dpkg-shlibdeps) and the install tests: the package checked, the desktop entry
  # validated, the manual pages rendered, the icon drawn
  dpkg-dev lintian desktop-file-utils man-db librsvg2-bin
  # the strict real server of the integration tests (a private instance each run; installed
  # with "No configuration", so it is not made this machine's mail system)
  postfix
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages (${missing[*]}); run this script as root to install them" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
echo "postfix postfix/main_mailer_type select No configuration" | debconf-set-selections
apt-get update -o DPkg::Lock::Timeout=600
apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
