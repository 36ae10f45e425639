// The page: reads what was pasted or dropped, has every record checked by the verifier, and
// shows the verdicts in plain words and the areas on a map.
(() => {
  const $ = (id) => document.getElementById(id);
  const svgNs = 'http://www.w3.org/2000/svg';
  let verifier = null;
  // The WebAssembly comes gzipped inside the page, and the browser unpacks it.
  async function unpack() {
    const packed = Uint8Array.from(atob(OVRIN_WASM_GZ), (c) => c.charCodeAt(0));
    const stream = new Blob([packed]).stream().pipeThrough(new DecompressionStream('gzip'));
    return new Uint8Array(await new Response(stream).arrayBuffer());
  }
  const ready = unpack().then((wasmBinary) => ovrinModule({ wasmBinary }))
    .then((module) => { verifier = ovrinVerifier(module); });

  const words = {
    Format: 'This is not a location proof: the text is damaged, incomplete or something else.',
    Version: 'This proof is of a kind or version that this page does not know.',
    Context: 'This proof was made for another purpose than the one expected.',
    Region: 'The area named in this proof is not a real area on the map.',
    Length: 'This proof is damaged: a part of it is missing or too long.',
    Scalar: 'This proof does not hold: it was changed after it was made.',
    Point: 'This proof does not hold: it was changed after it was made.',
    Sum: 'This proof does not hold: it was changed after it was made.',
    Challenge: 'This proof does not hold: it was changed or not made honestly.',
    OpenRange: 'The opening does not belong to this proof.',
    OpenMismatch: 'The opening does not belong to this proof.',
    OpenRegion: 'The opened position lies outside the area of the proof.',
    OpenRecord: 'The opening belongs to another proof.',
    OpenNonce: 'The opening was made for another code than the one you sent.',
    OpenSignature: 'The opening was not signed by the maker of this proof.',
  };

  // A record that was read, refused for its version: its opening is of the other version.
  const versionMismatch = 'The opening is of another kind than this proof: ask for the opening ' +
    'of this very proof.';

  // Micro-degrees as degrees, exactly: no rounding of the value shown.
  function degrees(micro) {
    const sign = micro < 0 ? '-' : '';
    const abs = Math.abs(micro);
    const fraction = String(abs % 1000000).padStart(6, '0').replace(/0+$/, '');
    return sign + Math.floor(abs / 1000000) + (fraction ? `.${fraction}` : '');
  }
  const lat = (m) => `${degrees(Math.abs(m))}° ${m < 0 ? 'S' : 'N'}`;
  const lon = (m) => `${degrees(Math.abs(m))}° ${m < 0 ? 'W' : 'E'}`;

  // The context as text when it is printable UTF-8, otherwise as hexadecimal.
  function contextWords(hex) {
    if (hex === '') return 'none';
    const bytes = new Uint8Array(hex.match(/../g).map((b) => parseInt(b, 16)));
    try {
      const text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
      // eslint-disable-next-line no-control-regex
      if (!/[\u0000-\u001f\u007f-\u009f\u2028\u2029]/.test(text)) return `“${text}”`;
    } catch (e) { /* not UTF-8: shown as hexadecimal */ }
    return `${hex} (hexadecimal)`;
  }

  function element(tag, attributes, parent) {
    const e = document.createElementNS(svgNs, tag);
    for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, v);
    parent.appendChild(e);
    return e;
  }

  // Lines of latitude and longitude every 30 degrees, the equator and the prime meridian darker.
  function drawGraticule() {
    const g = $('graticule');
    for (let x = -180; x <= 180; x += 30) {
      element('line', { x1: x, y1: -90, x2: x, y2: 90, stroke: x === 0 ? '#7f95ad' : '#aebfd1',
        'stroke-width': 0.4 }, g);
    }
    for (let y = -90; y <= 90; y += 30) {
      element('line', { x1: -180, y1: y, x2: 180, y2: y, stroke: y === 0 ? '#7f95ad' : '#aebfd1',
        'stroke-width': 0.4 }, g);
    }
  }

  let shown = [];
  // The selected record's box in orange above the others, and the close-up map around it.
  function select(index) {
    shown.forEach((entry, i) => {
      entry.item.classList.toggle('selected', i === index);
      if (!entry.shape) return;
      entry.shape.setAttribute('stroke', i === index ? '#e08a00' : (entry.valid ? '#1b8a3a' : '#c4262e'));
      entry.shape.setAttribute('stroke-width', i === index ? 1.2 : 0.5);
      if (i === index) entry.shape.parentNode.appendChild(entry.shape);
    });
    const chosen = shown[index];
    const zoom = $('zoom');
    zoom.replaceChildren();
    $('zoom-box').hidden = !(chosen && chosen.box);
    if (!chosen || !chosen.box) return;
    const [latMin, latMax, lonMin, lonMax] = chosen.box.map((m) => m / 1e6);
    const w = Math.max((lonMax - lonMin) * 3, 0.05);
    const h = Math.max((latMax - latMin) * 3, 0.05);
    const side = Math.max(w, h * 2);
    const cx = (lonMin + lonMax) / 2;
    const cy = -(latMin + latMax) / 2;
    zoom.setAttribute('viewBox', `${cx - side / 2} ${cy - side / 4} ${side} ${side / 2}`);
    const unit = side / 360;
    const coast = $('coast');
    if (coast) {
      const copy = coast.cloneNode();
      copy.removeAttribute('id');
      copy.setAttribute('stroke-width', 0.7 * unit);
      zoom.appendChild(copy);
    }
    element('rect', { x: lonMin, y: -latMax, width: lonMax - lonMin, height: latMax - latMin,
      fill: 'rgba(240,165,0,0.15)', stroke: '#e08a00', 'stroke-width': 2 * unit }, zoom);
    if (chosen.lat !== undefined) {
      element('circle', { cx: chosen.lon / 1e6, cy: -chosen.lat / 1e6, r: 4 * unit, fill: '#f0a500',
        stroke: '#5a3d00', 'stroke-width': unit }, zoom);
    }
  }

  // Boxes are drawn largest first, so that none hides a smaller one; on the world map a box
  // too small to see is drawn no smaller than a dot.
  function drawBox(box, valid) {
    const [latMin, latMax, lonMin, lonMax] = box.map((m) => m / 1e6);
    const w = Math.max(lonMax - lonMin, 1.5);
    const h = Math.max(latMax - latMin, 1.5);
    return element('rect', {
      x: (lonMin + lonMax) / 2 - w / 2, y: -(latMin + latMax) / 2 - h / 2, width: w, height: h,
      fill: valid ? 'rgba(27,138,58,0.12)' : 'rgba(196,38,46,0.10)',
      stroke: valid ? '#1b8a3a' : '#c4262e', 'stroke-width': 0.5,
    }, $('boxes'));
  }

  function show(verdicts) {
    const list = $('results');
    list.replaceChildren();
    $('boxes').replaceChildren();
    $('marks').replaceChildren();
    shown = verdicts.map((v, i) => {
      const item = document.createElement('li');
      item.className = v.valid ? 'good' : 'bad';
      const head = document.createElement('div');
      head.className = 'verdict';
      head.textContent = `Proof ${i + 1}: ` + (v.valid
        ? (v.lat !== undefined ? 'valid, and the opening shows where it was made.' : 'valid.')
        : (v.reason === 'Version' && v.box ? versionMismatch : (words[v.reason] || 'not valid.')));
      item.appendChild(head);
      const detail = (text) => {
        const d = document.createElement('div');
        d.className = 'detail';
        d.textContent = text;
        item.appendChild(d);
      };
      if (v.box) {
        const [a, b, c, d] = v.box;
        detail(`${v.valid ? 'Was inside' : 'Claims the area'}: latitude ${lat(a)} to ${lat(b)}, ` +
          `longitude ${lon(c)} to ${lon(d)}`);
        detail(`In micro-degrees: latitude ${a} to ${b}, longitude ${c} to ${d}`);
      }
      if (v.context !== null && v.context !== undefined) detail(`Made for: ${contextWords(v.context)}`);
      if (v.lat !== undefined) {
        detail(`Opened position: ${lat(v.lat)}, ${lon(v.lon)} (${v.lat}, ${v.lon} micro-degrees)`);
        element('circle', { cx: v.lon / 1e6, cy: -v.lat / 1e6, r: 1.6, fill: '#f0a500',
          stroke: '#5a3d00', 'stroke-width': 0.4 }, $('marks'));
      }
      item.addEventListener('click', () => select(i));
      list.appendChild(item);
      return { item, shape: null, valid: v.valid, box: v.box, lat: v.lat, lon: v.lon };
    });
    const area = (b) => (b[1] - b[0]) * (b[3] - b[2]);
    shown.map((entry, i) => i).filter((i) => shown[i].box)
      .sort((a, b) => area(shown[b].box) - area(shown[a].box))
      .forEach((i) => { shown[i].shape = drawBox(shown[i].box, shown[i].valid); });
    select(shown.length > 0 ? 0 : -1);
  }

  async function check() {
    await ready;
    const problem = $('problem');
    problem.textContent = '';
    $('verdicts').textContent = '';
    const encoder = new TextEncoder();
    let records;
    let openings = null;
    try {
      records = ovrinLines(encoder.encode($('records').value), 'the proofs', true);
      if ($('openings').value.trim() !== '') {
        openings = ovrinLines(encoder.encode($('openings').value), 'the openings');
      }
    } catch (error) {
      problem.textContent = error.message;
      return;
    }
    if (records.length === 0) {
      problem.textContent = 'Paste a proof first, or drop a file of them on the box.';
      show([]);
      return;
    }
    if (openings) {
      const bad = openings.findIndex((o) => verifier.openingError(o.bytes) !== '');
      if (bad >= 0) {
        problem.textContent = `Opening ${bad + 1} is damaged or is not an opening.`;
        show([]);
        return;
      }
      if (openings.length !== records.length) {
        problem.textContent = `There are ${openings.length} openings for ${records.length} ` +
          'proofs: give one opening for each proof, in the same order.';
        show([]);
        return;
      }
    }
    const nonceText = $('nonce').value.trim();
    if (nonceText.length % 2 !== 0 || !/^[0-9a-fA-F]*$/.test(nonceText)) {
      problem.textContent = 'The code you sent must be written in hexadecimal: pairs of the ' +
        'digits 0 to 9 and the letters a to f.';
      show([]);
      return;
    }
    const nonce = new Uint8Array((nonceText.match(/../g) || []).map((b) => parseInt(b, 16)));
    if (nonce.length > OVRIN_MAX_NONCE) {
      problem.textContent = `The code you sent is too long: at most ${OVRIN_MAX_NONCE} pairs of digits.`;
      show([]);
      return;
    }
    const context = $('any-context').checked ? null : encoder.encode($('context').value);
    const verdicts = records.map((r, i) => verifier.verify(r.bytes,
      openings ? openings[i].bytes : null, context, nonce, r.number));
    $('verdicts').textContent = verdicts.map((v) => `${v.line}\n`).join('');
    show(verdicts);
  }

  function load(file) {
    file.text().then((text) => { $('records').value = text; check(); });
  }

  drawGraticule();
  $('verify').addEventListener('click', check);
  $('context').addEventListener('input', () => { if ($('context').value) $('any-context').checked = false; });
  $('file').addEventListener('change', (e) => { if (e.target.files[0]) load(e.target.files[0]); });
  const area = $('records');
  area.addEventListener('dragover', (e) => { e.preventDefault(); area.classList.add('drop'); });
  area.addEventListener('dragleave', () => area.classList.remove('drop'));
  area.addEventListener('drop', (e) => {
    e.preventDefault();
    area.classList.remove('drop');
    if (e.dataTransfer.files[0]) load(e.dataTransfer.files[0]);
  });
})();
