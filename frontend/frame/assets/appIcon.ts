// The application icon embedded with the front end (the same file the page links).
import iconUrl from "./pelvar-icon.png";

export const appIconUrl: string = iconUrl;
