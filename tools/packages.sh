# The Debian packages the build links against, said once: tools/setup.sh
# installs them for the host, tools/sysroot-arm64.sh unpacks their arm64
# builds.  Sourced by both.

# Libraries and their headers; libyuv and pixman only for the pixel
# benchmarks, which run beside them (the product links neither).
libraries="
  libsdl2-dev libsdl2-image-dev libsdl2-ttf-dev libsdl2-gfx-dev
  libfreetype-dev libfribidi-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  libpng-dev libjpeg62-turbo-dev libwebp-dev zlib1g-dev libbz2-dev libexpat1-dev
  libgles-dev libegl-dev libegl-mesa0 libgl1-mesa-dri libgbm1
  libgtest-dev libbenchmark-dev libhwy-dev
  libgnustep-base-dev
  libyuv-dev libpixman-1-dev
"

# Python 2.7 from Debian 11 (bullseye), unpacked, never installed.
py_debs="python2.7-dev libpython2.7-dev libpython2.7 libpython2.7-stdlib
         libpython2.7-minimal python2.7 python2.7-minimal libffi7 libssl1.1"
