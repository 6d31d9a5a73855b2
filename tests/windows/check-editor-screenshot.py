#!/usr/bin/python3
"""Checks a photograph of the screen (binary PPM) for the editor's view at a given origin:
a black field with the beige trace of a quarter-scale sine across its whole width.
    check-editor-screenshot.py <screen.ppm> <x> <y>
Exits 0 when the view is as expected, 1 (saying why) when not."""

import sys

WIDTH, HEIGHT = 400, 300


def read_ppm(path):
    with open(path, "rb") as file:
        data = file.read()
    fields, position = [], 0
    while len(fields) < 4:
        while data[position:position + 1].isspace():
            position += 1
        if data[position:position + 1] == b"#":
            position = data.index(b"\n", position)
            continue
        end = position
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[position:end])
        position = end
    assert fields[0] == b"P6" and fields[3] == b"255", "not an 8-bit binary PPM"
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[position + 1:]


def main():
    width, height, pixels = read_ppm(sys.argv[1])
    origin_x, origin_y = int(sys.argv[2]), int(sys.argv[3])

    if origin_x < 0 or origin_y < 0 or origin_x + WIDTH > width or origin_y + HEIGHT > height:
        print(f"the view at {origin_x},{origin_y} is not wholly on the {width} x {height} screen")
        return 1

    def pixel(x, y):
        offset = 3 * ((origin_y + y) * width + origin_x + x)
        return tuple(pixels[offset:offset + 3])

    def is_trace(x, y):
        red, green, blue = pixel(x, y)
        return red > 60 and abs(red - green) <= 2 and blue < red

    # The field above and below the trace is black (the framework's splash overlay may
    # still cover the bottom right corner).
    not_black = [(x, y) for y in (5, 40, 260) for x in range(0, 250) if pixel(x, y) != (0, 0, 0)]
    if not_black:
        print(f"{len(not_black)} pixels of the field are not black, first at {not_black[0]}: {pixel(*not_black[0])}")
        return 1

    # A quarter-scale sine spans rows 75 to 225 (+0.5 and -0.5 are the top and bottom edges).
    rows = [[y for y in range(60, 240) if is_trace(x, y)] for x in range(WIDTH)]
    columns_with_trace = sum(1 for column in rows if column)
    if columns_with_trace < WIDTH - 4:
        print(f"the trace covers only {columns_with_trace} of {WIDTH} columns")
        return 1

    top = min(min(column) for column in rows if column)
    bottom = max(max(column) for column in rows if column)
    if not (72 <= top <= 78 and 222 <= bottom <= 228):
        print(f"the trace spans rows {top} to {bottom}, not about 75 to 225")
        return 1

    print(f"the view shows the trace in {columns_with_trace} columns, rows {top} to {bottom}, on black")
    return 0


if __name__ == "__main__":
    sys.exit(main())
