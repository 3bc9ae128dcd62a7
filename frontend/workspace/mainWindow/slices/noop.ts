// Operations of a slice whose flow has not been built yet do nothing.
export const noop = (..._args: unknown[]): void => {};
export const noopAsync = async (..._args: unknown[]): Promise<void> => {};
