// The About dialog's three settings. They mirror the shell's own build settings for the same
// links (the product site origin and the support address), so the texts shown are the
// addresses the shell opens.
export const ABOUT_WEBSITE_URL = "https://pelvar.draftory.com/";
export const ABOUT_SUPPORT_EMAIL = "support@draftory.com";
export const ABOUT_TEAM = "Draftory Pelvar Team";

/** The host name a link shows; the address itself when it does not parse. */
export function hostOf(url: string): string {
  try {
    return new URL(url).host || url;
  } catch {
    return url;
  }
}
