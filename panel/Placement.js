// SPDX-License-Identifier: GPL-3.0-or-later
.pragma library

// Where a floating item of size w x h, meant at (x, y) in `anchor`, goes in the scene of
// width sw and height sh: with `flip`, to the other side of the anchor when that shows more of
// it, then pushed inside the scene's margins. Small items only: one never outgrows the scene.
function place(anchor, x, y, w, h, margins, flip, sw, sh) {
    const m = Math.max(0, margins);
    const left = m, top = m, right = sw - m, bottom = sh - m;
    const shown = (from, size, lo, hi) => Math.max(0, Math.min(from + size, hi) - Math.max(from, lo));
    const at = anchor.mapToItem(null, x, y);
    let px = at.x;
    let py = at.y;
    if (flip && (px < left || px + w > right)) {
        const fx = anchor.mapToItem(null, anchor.width - x - w, y).x;
        if (shown(fx, w, left, right) > shown(px, w, left, right)) px = fx;
    }
    if (flip && (py < top || py + h > bottom)) {
        const fy = anchor.mapToItem(null, x, anchor.height - y - h).y;
        if (shown(fy, h, top, bottom) > shown(py, h, top, bottom)) py = fy;
    }
    if (margins >= 0 && py < top) py = margins;
    if (margins >= 0 && py + h > bottom) py = bottom - h;
    if (margins >= 0 && px < left) px = margins;
    if (margins >= 0 && px + w > right) px = right - w;
    return Qt.point(px, py);
}
