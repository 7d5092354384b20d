# A screenshot of the real window against the frame driver's stored image of the same
# frame, with a looser tolerance than the stored-image tests (another renderer, another
# rasteriser). Where the stored image differs from `other` (the frame of the other kind of
# window), the screenshot must show its own frame, not the other's: that area is small
# (one line of text) and would pass the whole-frame tolerance either way.
#
#   screenshot_like.py SHOT X Y OWN OTHER
#   screenshot_like.py --resized SHOT X Y W H
#
# X, Y: where the window's content begins in SHOT. The second form checks a window resized
# to W x H (see `resized`). Exit 0 when alike, 1 with the figures.
import math
import sys

from PIL import Image, ImageChops


def figures(a, b):
    """PSNR over the colour channels and the share of pixels off by more than 16."""
    d = ImageChops.difference(a, b)
    se = sum(count * (i % 256) ** 2 for i, count in enumerate(d.histogram()))  # 256 per channel
    n = a.width * a.height
    mse = se / (n * 3)
    psnr = 99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse)
    r, g, bl = d.split()
    worst = ImageChops.lighter(ImageChops.lighter(r, g), bl)
    off = sum(worst.histogram()[17:])
    return psnr, off / n


def resized(shot_path, x, y, w, h):
    """A window resized to w x h: drawn (not black) at its bottom right, and nothing of it
    left beyond its new right edge (the screen there is black)."""
    shot = Image.open(shot_path).convert("L")
    if shot.width < x + w + 1 or shot.height < y + h:
        print(f"the screenshot ({shot.width}x{shot.height}) does not hold a {w}x{h} window at {x},{y}")
        return 1
    corner = shot.crop((x + w - 40, y + h - 40, x + w, y + h)).getextrema()
    beyond = shot.crop((x + w, y, shot.width, y + h)).getextrema()
    print(f"the resized window's corner spans {corner}, the screen beyond it {beyond}")
    if corner[1] > 0 and beyond[1] == 0:
        return 0
    shot.save("/tmp/tesk-window-shot.png")
    print("this screenshot is in /tmp/tesk-window-shot.png")
    return 1


def main():
    if sys.argv[1] == "--resized":
        a = sys.argv[2:]
        return resized(a[0], int(a[1]), int(a[2]), int(a[3]), int(a[4]))
    shot_path, x, y, own_path, other_path = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
    own = Image.open(own_path).convert("RGB")
    other = Image.open(other_path).convert("RGB")
    shot = Image.open(shot_path).convert("RGB")
    if shot.width < x + own.width or shot.height < y + own.height:
        print(f"the screenshot ({shot.width}x{shot.height}) does not hold the window at {x},{y}")
        return 1
    shot = shot.crop((x, y, x + own.width, y + own.height))
    psnr, off = figures(shot, own)
    ok = psnr >= 35 and off <= 0.01
    print(f"whole frame: PSNR {psnr:.1f} dB, {off * 100:.3f}% of the pixels off by more than 16")
    # The two stored frames are drawn alike but for that area; elsewhere they differ by a
    # level or two of rounding.
    box = ImageChops.difference(own, other).convert("L").point(lambda v: 255 if v > 16 else 0).getbbox()
    if box:
        own_psnr, own_off = figures(shot.crop(box), own.crop(box))
        other_psnr, other_off = figures(shot.crop(box), other.crop(box))
        print(f"where the two frames differ {box}: own {own_psnr:.1f} dB {own_off * 100:.2f}%, "
              f"other {other_psnr:.1f} dB {other_off * 100:.2f}%")
        ok = ok and own_off <= 0.02 and own_psnr > other_psnr
    if not ok:
        shot.save("/tmp/tesk-window-shot.png")
        print("this screenshot is in /tmp/tesk-window-shot.png")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
