// The public types and members of a folder of reference assemblies (those of .NET Framework 4.8), read
// from their metadata alone: nothing of theirs is loaded into the process, whose own .NET is a newer one.
// The syntax check of the setup script (ScriptSyntax.psm1) asks it whether a type, member or enumeration
// value that the script names exists on the machines that run the script.
using System;
using System.Collections.Generic;
using System.Collections.Immutable;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Reflection.Metadata;
using System.Reflection.PortableExecutable;

namespace Tirvanta.ScriptCheck
{
    // A method or constructor. Types are full names as PowerShell writes them: "System.String",
    // "System.Byte[]", "System.Collections.Generic.List`1[System.String]", "!0" and "!!0" for generic
    // parameters of the type and of the method, a trailing "&" for a by-reference parameter.
    public sealed class Overload
    {
        public string Name { get; internal set; }
        public string[] ParameterTypes { get; internal set; }
        // Arguments that a call must give: the parameters before the trailing optional ones and the
        // params array.
        public int RequiredCount { get; internal set; }
        public bool HasParamArray { get; internal set; }
        public string ReturnType { get; internal set; }

        public override string ToString()
        {
            return ReturnType + " " + Name + "(" + string.Join(", ", ParameterTypes) + ")";
        }
    }

    public sealed class FrameworkReference
    {
        private sealed class TypeEntry
        {
            public MetadataReader Reader;
            public TypeDefinitionHandle Handle;
            public string FullName;
        }

        private readonly Dictionary<string, TypeEntry> types =
            new Dictionary<string, TypeEntry>(StringComparer.OrdinalIgnoreCase);
        // The readers own the metadata that the entries point into, so they live as long as this does.
        private readonly List<PEReader> images = new List<PEReader>();
        private readonly TypeNameProvider names = new TypeNameProvider();

        // Every assembly directly in the folders, a type of an earlier folder before one of the same name in a
        // later one; the caller has made sure that the folders hold them.
        public FrameworkReference(params string[] folders)
        {
            // The facades below a folder only forward to its assemblies.
            foreach (string file in folders.SelectMany(
                folder => Directory.GetFiles(folder, "*.dll").OrderBy(f => f, StringComparer.Ordinal)))
            {
                PEReader image;
                using (FileStream stream = File.OpenRead(file))
                {
                    image = new PEReader(stream, PEStreamOptions.PrefetchMetadata);
                }
                if (!image.HasMetadata)
                {
                    image.Dispose();
                    continue;
                }
                images.Add(image);
                MetadataReader reader = image.GetMetadataReader();
                foreach (TypeDefinitionHandle handle in reader.TypeDefinitions.Where(h => IsPublic(reader, h)))
                {
                    var entry = new TypeEntry
                    {
                        Reader = reader, Handle = handle, FullName = TypeNameProvider.DefinitionName(reader, handle)
                    };
                    if (!types.ContainsKey(entry.FullName))
                    {
                        types.Add(entry.FullName, entry);
                    }
                }
            }
        }

        // The type's full name as the assemblies spell it, or null when they hold no public type of that
        // name; letter case does not matter, as it does not to PowerShell.
        public string FindType(string fullName)
        {
            TypeEntry entry;
            return types.TryGetValue(fullName, out entry) ? entry.FullName : null;
        }

        // The names of an enumeration's values, or null when the type is no enumeration.
        public string[] GetEnumNames(string type)
        {
            TypeEntry entry = Find(type);
            if (entry == null || BaseTypeName(entry) != "System.Enum")
            {
                return null;
            }
            TypeDefinition definition = entry.Reader.GetTypeDefinition(entry.Handle);
            return definition.GetFields()
                .Select(handle => entry.Reader.GetFieldDefinition(handle))
                .Where(field => (field.Attributes & FieldAttributes.Literal) != 0)
                .Select(field => entry.Reader.GetString(field.Name))
                .ToArray();
        }

        public bool IsFlagsEnum(string type)
        {
            TypeEntry entry = Find(type);
            if (entry == null)
            {
                return false;
            }
            TypeDefinition definition = entry.Reader.GetTypeDefinition(entry.Handle);
            return definition.GetCustomAttributes()
                .Any(handle => AttributeTypeName(entry.Reader, handle) == "System.FlagsAttribute");
        }

        // The public static methods of that name, the type's own and its base types', as PowerShell
        // offers them on [type]::Name.
        public Overload[] GetStaticMethods(string type, string name)
        {
            var found = new List<Overload>();
            foreach (TypeEntry entry in TypeAndBases(type))
            {
                found.AddRange(Methods(entry, name, true));
            }
            return found.ToArray();
        }

        // The public constructors, which [type]::new calls.
        public Overload[] GetConstructors(string type)
        {
            TypeEntry entry = Find(type);
            return entry == null ? new Overload[0] : Methods(entry, ".ctor", false).ToArray();
        }

        // The type of a public static field or property of that name (an enumeration's value is such a
        // field), the type's own or a base type's; null when there is none.
        public string GetStaticValueType(string type, string name)
        {
            foreach (TypeEntry entry in TypeAndBases(type))
            {
                MetadataReader reader = entry.Reader;
                TypeDefinition definition = reader.GetTypeDefinition(entry.Handle);
                foreach (FieldDefinitionHandle handle in definition.GetFields())
                {
                    FieldDefinition field = reader.GetFieldDefinition(handle);
                    const FieldAttributes wanted = FieldAttributes.Public | FieldAttributes.Static;
                    if ((field.Attributes & (FieldAttributes.FieldAccessMask | FieldAttributes.Static)) == wanted
                        && NameIs(reader, field.Name, name))
                    {
                        return field.DecodeSignature(names, null);
                    }
                }
                foreach (PropertyDefinitionHandle handle in definition.GetProperties())
                {
                    PropertyDefinition property = reader.GetPropertyDefinition(handle);
                    MethodDefinitionHandle getter = property.GetAccessors().Getter;
                    if (!getter.IsNil && NameIs(reader, property.Name, name)
                        && IsPublicStatic(reader.GetMethodDefinition(getter), true))
                    {
                        return property.DecodeSignature(names, null).ReturnType;
                    }
                }
            }
            return null;
        }

        private TypeEntry Find(string type)
        {
            TypeEntry entry;
            return type != null && types.TryGetValue(type, out entry) ? entry : null;
        }

        private IEnumerable<TypeEntry> TypeAndBases(string type)
        {
            for (TypeEntry entry = Find(type); entry != null; entry = Find(BaseTypeName(entry)))
            {
                yield return entry;
            }
        }

        private string BaseTypeName(TypeEntry entry)
        {
            EntityHandle handle = entry.Reader.GetTypeDefinition(entry.Handle).BaseType;
            if (handle.IsNil)
            {
                return null;
            }
            string name = names.NameOf(entry.Reader, handle);
            // A generic base type counts by its definition: Collection`1[!0] is Collection`1.
            int arguments = name.IndexOf('[');
            return arguments < 0 ? name : name.Substring(0, arguments);
        }

        private IEnumerable<Overload> Methods(TypeEntry entry, string name, bool isStatic)
        {
            MetadataReader reader = entry.Reader;
            foreach (MethodDefinitionHandle handle in reader.GetTypeDefinition(entry.Handle).GetMethods())
            {
                MethodDefinition method = reader.GetMethodDefinition(handle);
                if (IsPublicStatic(method, isStatic) && NameIs(reader, method.Name, name))
                {
                    yield return Describe(reader, method);
                }
            }
        }

        private Overload Describe(MetadataReader reader, MethodDefinition method)
        {
            MethodSignature<string> signature = method.DecodeSignature(names, null);
            int count = signature.ParameterTypes.Length;
            var optional = new bool[count];
            bool paramArray = false;
            foreach (ParameterHandle handle in method.GetParameters())
            {
                Parameter parameter = reader.GetParameter(handle);
                int index = parameter.SequenceNumber - 1;  // 0 is the return value
                if (index < 0 || index >= count)
                {
                    continue;
                }
                optional[index] = (parameter.Attributes & ParameterAttributes.Optional) != 0;
                if (index == count - 1 && parameter.GetCustomAttributes()
                        .Any(attribute => AttributeTypeName(reader, attribute) == "System.ParamArrayAttribute"))
                {
                    paramArray = true;
                }
            }
            int required = paramArray ? count - 1 : count;
            while (required > 0 && optional[required - 1])
            {
                required--;
            }
            return new Overload
            {
                Name = reader.GetString(method.Name),
                ParameterTypes = signature.ParameterTypes.ToArray(),
                RequiredCount = required,
                HasParamArray = paramArray,
                ReturnType = signature.ReturnType,
            };
        }

        private static bool IsPublicStatic(MethodDefinition method, bool isStatic)
        {
            MethodAttributes attributes = method.Attributes;
            return (attributes & MethodAttributes.MemberAccessMask) == MethodAttributes.Public
                && ((attributes & MethodAttributes.Static) != 0) == isStatic;
        }

        private static bool NameIs(MetadataReader reader, StringHandle handle, string name)
        {
            return string.Equals(reader.GetString(handle), name, StringComparison.OrdinalIgnoreCase);
        }

        private static bool IsPublic(MetadataReader reader, TypeDefinitionHandle handle)
        {
            TypeDefinition definition = reader.GetTypeDefinition(handle);
            switch (definition.Attributes & TypeAttributes.VisibilityMask)
            {
                case TypeAttributes.Public:
                    return true;
                case TypeAttributes.NestedPublic:
                    return IsPublic(reader, definition.GetDeclaringType());
                default:
                    return false;
            }
        }

        private string AttributeTypeName(MetadataReader reader, CustomAttributeHandle handle)
        {
            EntityHandle constructor = reader.GetCustomAttribute(handle).Constructor;
            switch (constructor.Kind)
            {
                case HandleKind.MethodDefinition:
                    MethodDefinition method = reader.GetMethodDefinition((MethodDefinitionHandle)constructor);
                    return TypeNameProvider.DefinitionName(reader, method.GetDeclaringType());
                case HandleKind.MemberReference:
                    EntityHandle parent = reader.GetMemberReference((MemberReferenceHandle)constructor).Parent;
                    return parent.Kind == HandleKind.TypeSpecification ? null : names.NameOf(reader, parent);
                default:
                    return null;
            }
        }
    }

    // Type names out of metadata signatures and handles.
    internal sealed class TypeNameProvider : ISignatureTypeProvider<string, object>
    {
        public string NameOf(MetadataReader reader, EntityHandle handle)
        {
            switch (handle.Kind)
            {
                case HandleKind.TypeDefinition:
                    return DefinitionName(reader, (TypeDefinitionHandle)handle);
                case HandleKind.TypeReference:
                    return ReferenceName(reader, (TypeReferenceHandle)handle);
                case HandleKind.TypeSpecification:
                    return GetTypeFromSpecification(reader, null, (TypeSpecificationHandle)handle, 0);
                default:
                    return null;
            }
        }

        public static string DefinitionName(MetadataReader reader, TypeDefinitionHandle handle)
        {
            TypeDefinition definition = reader.GetTypeDefinition(handle);
            string name = reader.GetString(definition.Name);
            TypeDefinitionHandle declaring = definition.GetDeclaringType();
            if (!declaring.IsNil)
            {
                return DefinitionName(reader, declaring) + "+" + name;
            }
            string space = reader.GetString(definition.Namespace);
            return space.Length == 0 ? name : space + "." + name;
        }

        private static string ReferenceName(MetadataReader reader, TypeReferenceHandle handle)
        {
            TypeReference reference = reader.GetTypeReference(handle);
            string name = reader.GetString(reference.Name);
            if (reference.ResolutionScope.Kind == HandleKind.TypeReference)
            {
                return ReferenceName(reader, (TypeReferenceHandle)reference.ResolutionScope) + "+" + name;
            }
            string space = reader.GetString(reference.Namespace);
            return space.Length == 0 ? name : space + "." + name;
        }

        public string GetPrimitiveType(PrimitiveTypeCode typeCode)
        {
            return "System." + typeCode;
        }

        public string GetTypeFromDefinition(MetadataReader reader, TypeDefinitionHandle handle, byte rawTypeKind)
        {
            return DefinitionName(reader, handle);
        }

        public string GetTypeFromReference(MetadataReader reader, TypeReferenceHandle handle, byte rawTypeKind)
        {
            return ReferenceName(reader, handle);
        }

        public string GetTypeFromSpecification(MetadataReader reader, object genericContext,
            TypeSpecificationHandle handle, byte rawTypeKind)
        {
            return reader.GetTypeSpecification(handle).DecodeSignature(this, genericContext);
        }

        public string GetSZArrayType(string elementType)
        {
            return elementType + "[]";
        }

        public string GetArrayType(string elementType, ArrayShape shape)
        {
            return elementType + "[" + new string(',', shape.Rank - 1) + "]";
        }

        public string GetByReferenceType(string elementType)
        {
            return elementType + "&";
        }

        public string GetPointerType(string elementType)
        {
            return elementType + "*";
        }

        public string GetGenericInstantiation(string genericType, ImmutableArray<string> typeArguments)
        {
            return genericType + "[" + string.Join(",", typeArguments) + "]";
        }

        public string GetGenericTypeParameter(object genericContext, int index)
        {
            return "!" + index;
        }

        public string GetGenericMethodParameter(object genericContext, int index)
        {
            return "!!" + index;
        }

        public string GetFunctionPointerType(MethodSignature<string> signature)
        {
            return "System.IntPtr";
        }

        public string GetModifiedType(string modifier, string unmodifiedType, bool isRequired)
        {
            return unmodifiedType;
        }

        public string GetPinnedType(string elementType)
        {
            return elementType;
        }
    }
}
