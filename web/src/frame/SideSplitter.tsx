// The divider on the inner edge of a side panel: dragging sets the width live, releasing saves.
import { useRef } from 'react';
import { useSettingsStore } from '../settings/settingsStore';

export const SIDE_MIN = 180;
export const SIDE_MAX = 600;

export function SideSplitter(props: {
  label: string;
  /** Which side of the window the panel is on; its divider is on the opposite edge. */
  panelSide: 'left' | 'right';
  width: number;
  defaultWidth: number;
  setWidth(width: number): void;
}) {
  const drag = useRef<{ startX: number; startWidth: number; last: number; frame: number | null; x: number } | null>(null);

  const compute = () => {
    const d = drag.current;
    if (!d) return;
    d.frame = null;
    const moved = d.x - d.startX;
    const raw = d.startWidth + (props.panelSide === 'right' ? -moved : moved);
    const width = Math.min(SIDE_MAX, Math.max(SIDE_MIN, raw));
    if (width !== d.last) {
      d.last = width;
      props.setWidth(width);
    }
  };

  const onMouseDown = (e: React.MouseEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    drag.current = { startX: e.clientX, startWidth: props.width, last: props.width, frame: null, x: e.clientX };
    const onMove = (ev: MouseEvent) => {
      const d = drag.current;
      if (!d) return;
      d.x = ev.clientX;
      if (d.frame === null) d.frame = requestAnimationFrame(compute);
    };
    const onUp = () => {
      const d = drag.current;
      if (d && d.frame !== null) {
        cancelAnimationFrame(d.frame);
        compute();
      }
      drag.current = null;
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', onUp);
      void useSettingsStore.getState().saveSettingsNow();
    };
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', onUp);
  };

  return (
    <div
      role="separator"
      aria-orientation="vertical"
      aria-label={props.label}
      className={`side-splitter ${props.panelSide === 'left' ? 'at-right' : 'at-left'}`}
      onMouseDown={onMouseDown}
      onDoubleClick={() => {
        props.setWidth(props.defaultWidth);
        void useSettingsStore.getState().saveSettingsNow();
      }}
    />
  );
}
