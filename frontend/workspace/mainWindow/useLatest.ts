import { useLayoutEffect, useRef, type RefObject } from "react";

/**
 * The value of the last committed render, for callbacks and running flows that must read the
 * window's newest values without being rebuilt each render. It is updated after the commit,
 * never during render, so an abandoned render leaves no trace in it.
 */
export function useLatest<T>(value: T): RefObject<T> {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}
