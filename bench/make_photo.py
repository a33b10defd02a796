"""Writes a photo-like JPEG (smooth light, texture, sensor noise) of the given size; a smooth one
(sky, skin, a studio backdrop: the large shapes and a little texture, no grain) with "smooth"."""

import sys

from PIL import Image, ImageChops, ImageFilter


def photo_like(width, height, seed, smooth=False):
    # Large smooth shapes: gradients scaled up from small images, so they stay soft.
    def soft(img):
        return img.resize((width, height), Image.BICUBIC)

    vertical = Image.linear_gradient("L")
    horizontal = vertical.transpose(Image.Transpose.ROTATE_90)
    radial = Image.radial_gradient("L")
    if seed % 2:
        vertical = vertical.transpose(Image.Transpose.FLIP_TOP_BOTTOM)
    base_r = soft(ImageChops.blend(vertical, radial, 0.5))
    base_g = soft(ImageChops.blend(horizontal, radial, 0.3 + 0.1 * (seed % 4)))
    base_b = soft(ImageChops.blend(vertical, horizontal, 0.6))
    # Detail at two scales, like foliage, fabric or gravel, and fine sensor noise.
    coarse = Image.effect_noise((width // 16, height // 16), 70).filter(
        ImageFilter.GaussianBlur(1.2)).resize((width, height), Image.BICUBIC)
    fine = Image.effect_noise((width // 3, height // 3), 50).resize((width, height), Image.BICUBIC)
    grain = Image.effect_noise((width, height), 20)
    # A smooth photo decodes in about two thirds of the time of a camera-like one.
    fine_weight, grain_weight = (0.02, 0.0) if smooth else (0.25, 0.12)
    channels = []
    for base in (base_r, base_g, base_b):
        c = ImageChops.blend(base, coarse, 0.3)
        c = ImageChops.blend(c, fine, fine_weight)
        if grain_weight > 0:
            c = ImageChops.blend(c, grain, grain_weight)
        channels.append(c)
    return Image.merge("RGB", channels)


def main():
    path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    seed = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    smooth = len(sys.argv) > 5 and sys.argv[5] == "smooth"
    # subsampling=2 is 4:2:0.
    photo_like(width, height, seed, smooth).save(path, "JPEG", quality=90, subsampling=2)


if __name__ == "__main__":
    main()
