#!/usr/bin/env python3
"""Facts of the floorplan drawing files, one per line, for the drawing tests.

draw_facts.py svg <file>   the SVG parses as SVG 1.1; then
    nodes <n>               one rect class="node" per placed atom
    title <name>            their names
    stroke <colour> <n>     line elements per stroke colour
    fill <colour> <n>       rect elements per fill colour (grid, highlights, heat map)
draw_facts.py dnc <file>   the SVG parses as SVG 1.1; then the picture of the
                           divide-and-conquer partitions:
    outline <colour> <x> <width>  a partition's outline (faint fill), in order
    run <colour> <n>        rect elements filled solid with a named colour
draw_facts.py json <file>  the drawing groups under groups/other:
    group <name> <type> <items>
    lines <name> <n>        distinct lines of the group that have a length
                            (what the SVG draws)
    route <ok> <lines>      per connection item drawn along its routing: whether
                            its lines join the source cell to the destination cell
Values are separated by tabs.
"""
import collections
import json
import re
import sys
import xml.etree.ElementTree as ET

NS = '{http://www.w3.org/2000/svg}'


def out(*words):
    print('\t'.join(str(w) for w in words))


def svg(path):
    root = ET.parse(path).getroot()
    assert root.tag == NS + 'svg' and root.get('version') == '1.1', 'not an SVG 1.1 document'
    nodes = [r for r in root.iter(NS + 'rect') if r.get('class') == 'node']
    out('nodes', len(nodes))
    for r in nodes:
        out('title', r.find(NS + 'title').text)
    strokes = collections.Counter()
    for line in root.iter(NS + 'line'):
        m = re.search(r'stroke:(#[0-9a-f]{6})', line.get('style'))
        if m:  # the grey grid lines are written as rgb()
            strokes[m.group(1)] += 1
    for colour, n in sorted(strokes.items()):
        out('stroke', colour, n)
    fills = collections.Counter()
    for rect in root.iter(NS + 'rect'):
        m = re.search(r'fill:(#[0-9a-f]{6})', rect.get('style'))
        if m:
            fills[m.group(1)] += 1
    for colour, n in sorted(fills.items()):
        out('fill', colour, n)


def dnc(path):
    root = ET.parse(path).getroot()
    assert root.tag == NS + 'svg' and root.get('version') == '1.1', 'not an SVG 1.1 document'
    runs = collections.Counter()
    for rect in root.iter(NS + 'rect'):
        style = rect.get('style')
        m = re.match(r'fill:([a-z]+);fill-opacity:0\.1;stroke:([a-z]+)', style)
        if m:
            out('outline', m.group(2), rect.get('x'), rect.get('width'))
            continue
        m = re.fullmatch(r'fill:([a-z]+)', style)
        if m:
            runs[m.group(1)] += 1
    for colour, n in sorted(runs.items()):
        out('run', colour, n)


def cell(location):
    m = re.match(r'X(\d+)_Y(\d+)', location)
    return (float(m.group(1)), float(m.group(2)))


def joined(lines, start, end):
    reached = {start}
    grew = True
    while grew:
        grew = False
        for a, b in lines:
            if a in reached and b not in reached:
                reached.add(b)
                grew = True
    return end in reached


def drawing(path):
    doc = json.load(open(path))
    for group in doc.get('groups', {}).get('other', []):
        out('group', group['name'], group['property']['type'], len(group['items']))
        drawn = {(tuple(g['variant'][0]), tuple(g['variant'][1]), g['variant'][2])
                 for item in group['items'] for g in item['data'] if g['index'] == 2}
        out('lines', group['name'], len({d for d in drawn if d[0] != d[1]}))
        for item in group['items']:
            info = {row['attribute']: row['value'] for row in item['info']}
            lines = [(tuple(g['variant'][0]), tuple(g['variant'][1]))
                     for g in item['data'] if g['index'] == 2]
            routed = all(g['variant'][2] == 2 for g in item['data'] if g['index'] == 2)
            if 'Destination Location' in info and lines and routed:
                ok = joined(lines, cell(info['Source Location']), cell(info['Destination Location']))
                out('route', int(ok), len(lines))


if __name__ == '__main__':
    {'svg': svg, 'dnc': dnc, 'json': drawing}[sys.argv[1]](sys.argv[2])
