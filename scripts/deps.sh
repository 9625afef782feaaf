#!/usr/bin/env bash
# Installs the Debian packages the player needs, skipping those already
# installed. Run as root on Debian 12.
#
#   bash scripts/deps.sh run     building the player and running applets
#                                (scripts/run-example.sh)
#   bash scripts/deps.sh test    that, and what the test suite needs
#                                (scripts/test.sh)
#   bash scripts/deps.sh         all of it, the benchmarks' anchors too
#
# The servers the URL tests run on loopback (nginx, tinyproxy) come with
# services that Debian would start at once and at every boot; the tests
# start instances of their own, so those services are neither started
# while installing nor enabled.
set -euo pipefail

# What building the Release configuration and running applets need.
RUN=(
  build-essential cmake ninja-build ccache pkg-config
  zlib1g-dev
  libsdl2-dev  # windows, input, sound and the desktop back end of the host layer
  libx11-dev  # the commodity's global hot key, grabbed on the X server
  libsdl2-image-dev libfreetype-dev libjpeg62-turbo-dev libpng-dev  # picture readers, image codecs, plug-in tables
  libtiff-dev  # TIFF pictures with an alpha channel, read by the picture loader itself
  libopencv-imgproc-dev  # the pixel engine rasterises thick lines and polygons into coverage masks
  libcairo2-dev  # the player's own vector back end draws paths with Cairo
  ttf-bitstream-vera  # the three built-in TrueType faces, embedded at build time
  libfontconfig-dev  # system fonts by family name
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev  # the anim fallback: the system's animation readers
  libmpg123-dev libsndfile1-dev  # MPEG audio decoding; whole samples in formats the built-in readers refuse
  xdg-utils  # xdg-open, the URL opener of OpenURL
  zenity  # the requesters' dialogs on a desktop
)

# What the test suite needs besides.
TEST=(
  libgtest-dev libgmock-dev
  locales  # the number-text tests also run under a comma-decimal locale
  python3  # the network tests' clients
  python3-fonttools  # the font tests build their TrueType fixtures
  gifsicle giflib-tools  # the GIF tests: gifsicle reworks fixtures and lists images, giftext lists blocks
  xvfb x11-apps imagemagick  # the window tests through a real X server; pictures compared with convert
  netpbm libjpeg-turbo-progs pngcheck  # the image codec tests: ppmtoilbm, ilbmtoppm, cjpeg, djpeg, pngcheck (also of DumpVideo's PNGs)
  python3-pil  # tools/picture-corpus.py makes the picture corpus; Pillow is the reference decoder of the picture roads test
  openmpt123  # the module replayer's row timing is compared with it
  nginx-light tinyproxy python3-pyftpdlib  # URL transfer tests: real HTTP, proxy and FTP servers on loopback
  ffmpeg  # the anim tests make their AVI, FLIC and concat fixtures; the video tests compare decoded pictures
  sox lame mpg123  # the audio tests build their WAV, 8SVX, AIFF, FLAC and MP3 fixtures and check MPEG PCM; sox reads DumpVideo's WAV
  xclip  # the clipboard test's other program on the Xvfb server
  xdotool x11-utils  # the requester tests find (xwininfo) and answer real dialogs under Xvfb; the hot-key test presses its key
  clang libclang-rt-14-dev  # tools/fuzz.sh: the fuzz targets, built and run over their seeds by the test command
)

# The benchmarks' anchors (bench/README.md).
BENCH=(
  libbenchmark-dev
  libpixman-1-dev  # pixel_bench compares the pixel engine with pixman
  python3-pygame  # bench/pygame_compare.py: pygame 2 moving the same images is the anchor of layers and double buffering
  coreutils  # md5sum, the anchor of dos_bench
  python3 valgrind  # bench/vm_compare.py: Debian's CPython is the VM's anchor; instruction counts
  libyuv-dev  # set_bench: scaling, transform and effects anchors (with libswscale)
  libgif-dev  # frame_bench: the quantiser against giflib; gif_bench: the GIF reader and writer against giflib
  libturbojpeg0-dev  # codec_bench: TurboJPEG, the anchor of the JPEG codec
  openmpt123  # module_bench: the module replayer against libopenmpt
  curl  # url_bench: the anchor of DownloadFile
  libopencv-contrib-dev  # filter_bench: oilPainting (xphoto), the anchor of oil paint
)

# Packages whose service the tests never use, with the service's name.
declare -A SERVICES=([nginx-light]=nginx [tinyproxy]=tinyproxy)

case "${1:-all}" in
  run) PACKAGES=("${RUN[@]}") ;;
  test) PACKAGES=("${RUN[@]}" "${TEST[@]}") ;;
  all) PACKAGES=("${RUN[@]}" "${TEST[@]}" "${BENCH[@]}") ;;
  *) echo "usage: bash scripts/deps.sh [run|test|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
  if [[ " ${missing[*]} " != *" $p "* ]] &&
     ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # No service starts while installing: invoke-rc.d asks policy-rc.d, and
  # 101 means "not allowed". A policy already in place is left as it is.
  policy=/usr/sbin/policy-rc.d
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' > "$policy"
    chmod 755 "$policy"
    trap 'rm -f "$policy"' EXIT
  fi
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
  # Nor do the test servers' services start at boot.
  for p in "${missing[@]}"; do
    service=${SERVICES[$p]:-}
    [ -n "$service" ] || continue
    if command -v systemctl >/dev/null; then
      systemctl disable --quiet "$service" 2>/dev/null || true
    fi
    if command -v update-rc.d >/dev/null && [ -e "/etc/init.d/$service" ]; then
      update-rc.d "$service" disable >/dev/null 2>&1 || true
    fi
  done
fi

# The number-text tests also run under a comma-decimal locale, to show that
# script number conversion ignores the process locale.
if [ "${1:-all}" != run ] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  if [ -f /etc/locale.gen ] && command -v locale-gen >/dev/null; then
    sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' >> /etc/locale.gen
    locale-gen >/dev/null
  fi
fi
