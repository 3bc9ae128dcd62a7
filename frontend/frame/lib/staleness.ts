// The shared vocabulary for dropping results of work that a newer run has overtaken.
import { useEffect, useRef } from "react";

export interface Sequence {
  /** Starts a new request and returns its number. */
  next(): number;
  /** True while `n` is still the newest request. */
  isCurrent(n: number): boolean;
}

export function createSequence(): Sequence {
  let current = 0;
  return {
    next: () => ++current,
    isCurrent: (n) => n === current,
  };
}

export interface Generation {
  /** The generation now in force. */
  readonly value: number;
  /** Raises the generation (a reset) and returns the new value. */
  raise(): number;
  /** True while `captured` is still the generation in force. */
  isCurrent(captured: number): boolean;
}

export function createGeneration(): Generation {
  let value = 0;
  return {
    get value() {
      return value;
    },
    raise: () => ++value,
    isCurrent: (captured) => captured === value,
  };
}

/** A ref that reads true while the component is mounted; component-local flows check it after each await. */
export function useMountedRef(): { readonly current: boolean } {
  const ref = useRef(false);
  useEffect(() => {
    ref.current = true;
    return () => {
      ref.current = false;
    };
  }, []);
  return ref;
}
