#!/usr/bin/python3
# Seeds of fuzz_q3_build from the quad map of the q3_scene corpus: a two-byte length,
# the shader script, then the map with brush entities over a copy of the world model.
import pathlib
import struct

here = pathlib.Path(__file__).parent
quad = (here / "corpus/q3_scene/quad").read_bytes()
lumps = [quad[o:o + n] for o, n in struct.iter_unpack("<ii", quad[8:8 + 17 * 8])]

SHADERS = b"""textures/base/floor
{
  surfaceparm metalsteps
  { map textures/base/floor.tga }
  { map $lightmap blendfunc filter }
}
textures/base/sky
{
  surfaceparm sky
  skyparms env/space 512 -
  q3map_sun 1 0.5 0.25 100 90 45
}
textures/base/fog { fogparms ( 0.5 0.5 0.5 ) 256 }
"""

ENTITIES = b"""{ "classname" "worldspawn" "gridsize" "32 32 64" }
{ "classname" "func_door" "model" "*1" "targetname" "d" "angle" "-1" }
{ "classname" "func_button" "model" "*1" "target" "d" }
{ "classname" "trigger_hurt" "model" "*1" "dmg" "20" }
{ "classname" "trigger_push" "model" "*1" "target" "t" }
{ "classname" "info_player_deathmatch" "origin" "32 32 100" "targetname" "t" }
{ "classname" "team_CTF_redflag" "origin" "0 0 24" }
\0"""


def write(lumps):
    out = bytearray(b"IBSP" + struct.pack("<i", 46))
    at = 8 + 17 * 8
    for l in lumps:
        out += struct.pack("<ii", at, len(l))
        at += len(l)
    for l in lumps:
        out += l
    return bytes(out)


def seed(name, shaders, lumps):
    (here / "corpus/q3_build" / name).write_bytes(struct.pack("<H", len(shaders)) + shaders + write(lumps))


seed("quad", b"", lumps)
rich = list(lumps)
rich[0] = ENTITIES
rich[7] = lumps[7] * 2
seed("entities", SHADERS, rich)
paged = (here / "corpus/q3_scene/lightmap").read_bytes()
seed("lightmap", SHADERS, [paged[o:o + n] for o, n in struct.iter_unpack("<ii", paged[8:8 + 17 * 8])])
