"""What the test files share: the plain models, the storage kinds, the primitive types, the readers
of what Java sees, and the stand-ins that send a search down the literal path."""
