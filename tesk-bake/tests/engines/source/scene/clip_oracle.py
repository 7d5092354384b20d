"""Intersections of convex polygon pairs by Shapely, the oracle of the convex clipper.

Reads lines of "subject;clip" polygons (points "x,y" separated by spaces) and prints,
per line, the area of their intersection.
"""
import sys

from shapely.geometry import Polygon

for line in open(sys.argv[1]):
    subject, clip = line.strip().split(";")
    a = Polygon([tuple(map(float, p.split(","))) for p in subject.split()])
    b = Polygon([tuple(map(float, p.split(","))) for p in clip.split()])
    print(repr(a.intersection(b).area))
