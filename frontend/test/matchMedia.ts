// The controllable system colour scheme behind the setup's matchMedia.
export const mediaState = { dark: false, listeners: new Set<(e: MediaQueryListEvent) => void>() };

export function setSystemDark(dark: boolean): void {
  mediaState.dark = dark;
  for (const l of [...mediaState.listeners]) {
    l({ matches: dark, media: "(prefers-color-scheme: dark)" } as MediaQueryListEvent);
  }
}
