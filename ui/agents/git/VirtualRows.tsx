// A scrolling list of fixed-height rows that puts only the rows in view (and a few around them)
// into the page, so a diff of thousands of files or lines draws as fast as a short one.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { cn } from '../../common/lib/cn';

// Rows drawn beyond each edge of the view, so a short scroll shows no gap.
const OVERSCAN = 20;
// Height assumed before the list has been measured (and where nothing is laid out, as in tests).
const UNMEASURED_HEIGHT = 800;

export interface VirtualRowsProps {
  count: number;
  rowHeight: number;
  renderRow: (index: number) => ReactNode;
  className?: string;
  label?: string;
}

export function VirtualRows({ count, rowHeight, renderRow, className, label }: VirtualRowsProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(UNMEASURED_HEIGHT);

  useEffect(() => {
    const element = scroller.current;
    if (!element || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => {
      if (element.clientHeight > 0) setHeight(element.clientHeight);
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - OVERSCAN);
  const last = Math.min(count, Math.ceil((scrollTop + height) / rowHeight) + OVERSCAN);
  const rows: ReactNode[] = [];
  for (let index = first; index < last; index++) {
    rows.push(
      <div
        key={index}
        role="listitem"
        style={{
          position: 'absolute',
          top: index * rowHeight,
          height: rowHeight,
          left: 0,
          right: 0,
        }}
      >
        {renderRow(index)}
      </div>,
    );
  }
  return (
    <div
      ref={scroller}
      role="list"
      aria-label={label}
      className={cn('relative min-h-0 overflow-auto', className)}
      onScroll={(event) => setScrollTop(event.currentTarget.scrollTop)}
    >
      <div style={{ position: 'relative', height: count * rowHeight, minWidth: '100%' }}>
        {rows}
      </div>
    </div>
  );
}
