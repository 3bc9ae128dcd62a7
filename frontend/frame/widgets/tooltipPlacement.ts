// Where a pointer-following explanation bubble goes: 14 px from the pointer, flipped to the
// other side where it would not fit, and always 12 px inside the window.
const OFFSET = 14;
const MARGIN = 12;

export function placeTooltip(
  pointer: { x: number; y: number },
  bubble: { width: number; height: number },
  viewport: { width: number; height: number },
): { left: number; top: number } {
  const roomRight = viewport.width - MARGIN - bubble.width;
  const roomBelow = viewport.height - MARGIN - bubble.height;
  const left = pointer.x + OFFSET <= roomRight ? pointer.x + OFFSET : pointer.x - OFFSET - bubble.width;
  const top = pointer.y + OFFSET <= roomBelow ? pointer.y + OFFSET : pointer.y - OFFSET - bubble.height;
  return {
    left: Math.min(Math.max(MARGIN, left), Math.max(MARGIN, roomRight)),
    top: Math.min(Math.max(MARGIN, top), Math.max(MARGIN, roomBelow)),
  };
}
