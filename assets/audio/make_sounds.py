#!/usr/bin/env python3
"""Writes the station's four alert sounds as 16-bit mono WAV files next to
this script. Each is a short run of soft bell-like notes (a sine with two
quiet overtones, fast attack, exponential decay) so the sounds stay pleasant
on small speakers yet are easy to tell apart:

  new_order.wav  rising two-note chime        E5 -> A5
  warning.wav    three even beeps             A5 A5 A5
  late.wav       urgent falling pairs          B5 G5 B5 G5
  cancel.wav     soft falling two notes       A4 -> E4

Run it again after changing a note: python3 assets/audio/make_sounds.py
"""
import math
import os
import struct
import wave

RATE = 22050
PEAK = 0.6  # of full scale, leaves headroom for the overtones


def note(freq, duration, decay):
    """One note as a list of floats in -1..1."""
    count = int(RATE * duration)
    attack = int(RATE * 0.005)
    samples = []
    for i in range(count):
        t = i / RATE
        envelope = math.exp(-t * decay)
        if i < attack:
            envelope *= i / attack
        # Fade the last 10 ms so no note ends in a click.
        tail = count - i
        if tail < RATE * 0.01:
            envelope *= tail / (RATE * 0.01)
        value = (math.sin(2 * math.pi * freq * t)
                 + 0.3 * math.sin(2 * math.pi * 2 * freq * t)
                 + 0.1 * math.sin(2 * math.pi * 3 * freq * t)) / 1.4
        samples.append(value * envelope)
    return samples


def silence(duration):
    return [0.0] * int(RATE * duration)


def write(name, samples):
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), name)
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(b"".join(
            struct.pack("<h", int(max(-1.0, min(1.0, s * PEAK)) * 32767)) for s in samples))


E4, A4, E5, G5, A5, B5 = 329.63, 440.0, 659.25, 783.99, 880.0, 987.77

write("new_order.wav", note(E5, 0.18, 8) + note(A5, 0.45, 6))
write("warning.wav", note(A5, 0.12, 14) + silence(0.06) + note(A5, 0.12, 14) + silence(0.06) + note(A5, 0.2, 12))
write("late.wav", note(B5, 0.14, 10) + note(G5, 0.14, 10) + silence(0.08) + note(B5, 0.14, 10) + note(G5, 0.3, 8))
write("cancel.wav", note(A4, 0.2, 7) + note(E4, 0.4, 6))
