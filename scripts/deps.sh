#!/usr/bin/env bash
# Installs the Debian packages the player needs to build and test, skipping
# those already installed. Run as root on Debian 12.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libpixman-1-dev  # pixel_bench compares the pixel engine with pixman
  python3-pygame  # bench/pygame_compare.py: pygame 2 moving the same images is the anchor of layers and double buffering
  coreutils  # md5sum, the anchor of dos_bench
  python3 valgrind  # the network tests' clients; bench/vm_compare.py: Debian's CPython is the VM's anchor; instruction counts
  lua5.4  # bench/startup_compare.py: the start-up anchor beside CPython
  libswscale-dev libyuv-dev  # set_bench: scaling, transform and effects anchors; libswscale: the anim fallback's pixels
  libgif-dev  # frame_bench: the quantiser against giflib; gif_bench: the GIF reader and writer against giflib
  gifsicle giflib-tools  # the GIF tests: gifsicle reworks fixtures and lists images, giftext lists blocks
  locales zlib1g-dev
  libsdl2-dev  # windows, input and the desktop back end of the host layer
  libx11-dev  # the commodity's global hot key, grabbed on the X server
  xvfb x11-apps imagemagick  # the window test through a real X server; pictures compared with convert
  libsdl2-image-dev libfreetype-dev libjpeg62-turbo-dev libpng-dev  # picture readers, image codecs, plug-in tables
  netpbm libjpeg-turbo-progs pngcheck  # the image codec tests: ppmtoilbm, ilbmtoppm, cjpeg, djpeg, pngcheck (also of DumpVideo's PNGs)
  libturbojpeg0-dev  # codec_bench: TurboJPEG, the anchor of the JPEG codec
  openmpt123  # the module replayer's row timing and benchmark are compared with it
  libopencv-imgproc-dev  # the pixel engine rasterises thick lines and polygons into coverage masks
  libcairo2-dev  # the player's own vector back end draws paths with Cairo
  ttf-bitstream-vera  # the three built-in TrueType faces, embedded at build time
  libfontconfig-dev  # system fonts by family name
  python3-fonttools  # the font tests build their TrueType fixtures
  nginx-light tinyproxy python3-pyftpdlib  # URL transfer tests: real HTTP, proxy and FTP servers on loopback
  curl  # url_bench: the anchor of DownloadFile
  libopencv-contrib-dev  # filter_bench: oilPainting (xphoto), the anchor of oil paint
  libavformat-dev libavcodec-dev libavutil-dev  # the anim fallback: the system's animation readers
  ffmpeg  # the anim tests make their AVI, FLIC and concat fixtures and compare decoded frames
  libmpg123-dev libsndfile1-dev  # MPEG audio decoding; whole samples in formats the built-in readers refuse
  sox lame mpg123  # the audio tests build their WAV, 8SVX, AIFF, FLAC and MP3 fixtures and check MPEG PCM; sox reads DumpVideo's WAV
  ffmpeg  # the video tests compare CDXL pictures, grabbed frames and dumped pictures with ffmpeg's decoding
  xclip  # the clipboard test's other program on the Xvfb server
  xdg-utils  # xdg-open, the URL opener of OpenURL
  zenity  # the requesters' dialogs on a desktop
  xdotool x11-utils  # the requester tests find (xwininfo) and answer real dialogs under Xvfb; the hot-key test presses its key
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The number-text tests also run under a comma-decimal locale, to show that
# script number conversion ignores the process locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  if [ -f /etc/locale.gen ] && command -v locale-gen >/dev/null; then
    sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' >> /etc/locale.gen
    locale-gen >/dev/null
  fi
fi
